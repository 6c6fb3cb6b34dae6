# The setup tool's own version: the one number the build gives to the executable's version
# resource, its manifest and the version text the registration writes when no client version is
# selected. Change it here only.
set(ZINDLE_VERSION 1.0.13)
string(REPLACE "." ";" zindle_version_parts ${ZINDLE_VERSION})
list(GET zindle_version_parts 0 ZINDLE_VERSION_MAJOR)
list(GET zindle_version_parts 1 ZINDLE_VERSION_MINOR)
list(GET zindle_version_parts 2 ZINDLE_VERSION_PATCH)
