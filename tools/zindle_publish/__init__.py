"""Publishes versions of the Zindle client into a web server's document root and edits its list.

From a folder of client files, a publish writes under the document root:
  component/<name>/<no>/<name>_<no>.7z   the packages, for the plain-HTTP package source
  <name>/<no>/<name>_<no>.7z             the same files, for the HTTPS package source
  bin/manifest/<version>.xml             the manifest of the version
  bin/versions.xml                       the version list, with the new version added

Files are grouped into packages with --package NAME=PATTERN[,PATTERN...]; first match wins. A
pattern is matched against a file's path relative to the folder, with "/" between folders, as a
whole and case-sensitively: "*" matches any run of characters within one folder name (never a
"/"), "?" one such character, "[abc]" and "[!abc]" one character of (not of) the set, and a
whole segment "**" any number of folders, none included ("**/*.dll" is every DLL at any depth,
"bin/*" only the files directly in bin). A pattern may also name an empty folder. Every pattern
must match something, or nothing is written. Files that no group takes go to the package named by
--rest (default "main"). Each package is a 7z archive in solid blocks of at most 128 MiB (LZMA2,
with the x86 branch filter that 7zz picks for executables). Every block is one the setup tool
decodes as a stream, in the memory of its dictionary: LZMA2 alone or behind one single-stream
filter, never BCJ2 (7-Zip's own choice for executables at levels 8 and 9, which needs a whole
block in memory; those levels get their dictionary and match settings here without it). The
solid block limit keeps every package installable by setup tools already in the field, which
decode a whole block into one allocation of a 32-bit process; it costs little, because LZMA2
looks back no further than its dictionary anyway. The dictionary is set per level (see --level), at
most 64 MiB whatever the 7-Zip version, so the memory a client needs to extract is known;
--package-level gives one package another level, 0 storing its files.

Archives are reproducible: no file times, no attributes, a fixed order and a fixed number of
compression threads, so the same files give the same bytes on any machine. A package's "version"
and "no" are a digest of its content: a package whose files did not change keeps its address and
its file, so clients that already hold it do not download it again. An address that exists
already is reused only when its file holds exactly these files and has the digest that the
manifests naming it give; otherwise the publish is refused.

The launcher Zindle.exe must be a 32-bit Windows GUI executable (PE32, i386) with a valid
Authenticode signature (osslsigncode verify; --signature-ca names the CA certificates when they are
not the system's) and the entry module a DLL for the same machine that exports the entry function
(--machine, --allow-unsigned and --no-binary-check are for test builds only).

Nothing is written when the input would give a manifest the setup tool rejects or cannot use:
unsafe names, duplicate package names, an entry file that no package holds, names that differ
only in case, a version that is already listed or whose name collides on Windows with a listed
version or with a file of the installation root, file names that are not UTF-8, special files,
names too long for the files the tool writes. These checks, a writable document root and free
space for the new packages come before any compression. Packages are compressed into a stage in
the document root's private folder .zindle-publish/ (which the web server must not serve) without
any lock; every command that changes the list takes an exclusive lock on the document root only
to check and commit (a waiting command names the holder; --wait SECONDS gives up), writes under
temporary names of its own, syncs each file and its folder before the rename or link that
publishes it, and takes back what it wrote when it fails or is interrupted before the commit
(never a file that a listed version needs). The two package sources' copies are one file (hard
links). Published files are world-readable and folders traversable, whatever the umask.
Re-running an interrupted publish with the same inputs finishes it; re-running a finished one
changes nothing and succeeds. The private folder keeps "history", a line per change.

A line per step goes to stderr while a publish works; --json prints the report as JSON (publish,
plan, list, verify); "publish plan" (or --dry-run) shows the packages a publish would make or
reuse and what clients on each listed version would download, and writes nothing.

Other commands (each with its own --help):
  publish list --docroot DIR                  the list, and which version clients take
  publish promote --docroot DIR VERSION       mark VERSION prefetch="true"
  publish demote --docroot DIR VERSION        clear the prefetch mark of VERSION
  publish order --docroot DIR VERSION...      list these versions first, in this order
  publish unlist --docroot DIR VERSION        take VERSION off the list (--remove-files also
                                              deletes what no listed version needs)
  publish prune --docroot DIR --keep N        keep the first N listed and the prefetch versions,
                                              unlist the others, delete their files after
                                              --grace HOURS (default 24)
  publish verify FOLDER-OR-URL                fetch and check everything the list names
Clients read the list thus: an update takes the first version marked prefetch, or the first
listed version when none is marked; a new installation tries the prefetch versions in order, then
the first listed one; an installed client starts the first listed version it has installed.
Every command that changes the list warns when updating clients will not take the first listed
version, and names the one they take.

Replacing the list is the commit of every command that changes it: a failure or a stop signal
before it takes back what was written, and one after it (in the folder sync that follows, say)
leaves the change made and says so.

Needs the `7zz` command of Debian's 7zip package (ZINDLE_7Z names another) and Debian's
python3-pefile; run as tools/publish, the tool runs under Debian's /usr/bin/python3 whatever PATH
holds first. Exit codes: 0 done, 1 an error of the file system or a fault found by verify,
2 refused (nothing written), 3 the change is made but the run did not end cleanly (the folder sync
after the commit failed, or a stop signal came after the commit), 4 --wait ran out (nothing
written), 130/143 interrupted before the commit (what was written is taken back).
"""
