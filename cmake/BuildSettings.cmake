# Settings of the build: the hosts the setup tool talks to, the probe image digest, the
# statistics signing text and the keys of the signed channel. The defaults are deliberately fake
# (and name no key); a release build sets the real values, and tests and demos redirect one
# binary to loopback at run time (see README).
# build_settings.h also carries the tool's own version (cmake/Version.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
set(ZINDLE_UPDATE_URL "https://update.zindle.invalid" CACHE STRING "Update server (scheme and host)")
set(ZINDLE_COMPONENT_URL "http://component.zindle.invalid" CACHE STRING "First package source (HTTP)")
set(ZINDLE_PACKAGE_URL "https://packages.zindle.invalid" CACHE STRING "Second package source (HTTPS)")
set(ZINDLE_ANALYTICS_URL "https://analytics.zindle.invalid" CACHE STRING "Analytics endpoint (scheme and host)")
set(ZINDLE_WEBSITE_URL "https://www.zindle.invalid/" CACHE STRING "Product web site (URLInfoAbout)")
set(ZINDLE_PROBE_MD5 "00000000000000000000000000000000" CACHE STRING
    "Hex MD5 the probe image must have (empty: any body is accepted)")
set(ZINDLE_SIGNING_TEXT "fake-sign-key" CACHE STRING "13-character statistics signing text")
# The signed channel (README, "Signed channel"): the ECDSA P-256 public keys the version list and
# the manifests must be signed with, each 130 hex digits (the uncompressed point that
# `tools/signing.py keygen` prints). Empty, the default: no signature is ever asked for.
set(ZINDLE_CHANNEL_KEY "" CACHE STRING "Current channel public key (hex point; empty: no signed channel)")
set(ZINDLE_CHANNEL_NEXT_KEY "" CACHE STRING "Next channel public key during a rotation (hex point, or empty)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
