// The version list and the manifest: tables of documents through
// parseVersionList and parseManifest, the local copies, and loadManifest's idea of "installed".
#include "engine/client_version.h"
#include "engine/install_engine.h"
#include "net/package_info.h"
#include "platform/locations.h"

#include "support/hostile_names.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// One row of the version list as the tests see it: the version string and its prefetch flag,
// compared field by field so that whole lists can be compared with EXPECT_EQ.
struct ListedVersion
{
    QString version;
    bool prefetch;
    bool operator==(const ListedVersion &o) const { return version == o.version && prefetch == o.prefetch; }
};

// GoogleTest finds this PrintTo overload by argument-dependent lookup and uses it in failure
// messages. For example, {"7", true} prints as "7" prefetch, and a row without prefetch prints
// only the quoted version.
void PrintTo(const ListedVersion &v, std::ostream *os)
{
    *os << '"' << v.version.toStdString() << '"' << (v.prefetch ? " prefetch" : "");
}

// Copies the engine's versions in list order, so a comparison checks the order of the list as well
// as what it holds.
QList<ListedVersion> listed(const InstallEngine &engine)
{
    QList<ListedVersion> out;
    for (const ClientVersion &v : engine.versions())
        out.append({v.version(), v.prefetch()});
    return out;
}

// Makes the parent folders first, because opening a QFile for writing does not create them. The
// result of mkpath is ignored, so a folder that cannot be made shows up as a failed open. Returns
// true only when the open succeeds and every byte is written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A package name that no other test run uses, so that directory checks mean something.
QString uniqueName(const char *prefix)
{
    // Id128 gives the UUID as 32 hex digits without braces or dashes, and left(12) keeps the first
    // 12. So uniqueName("pkg-a-") is "pkg-a-" followed by twelve hex digits.
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// One row of the version list table. `what` labels failure messages, `result` is the value
// parseVersionList must return, and `versions` is the expected list in document order.
struct VersionListCase
{
    const char *what;
    QByteArray document;
    bool result;
    QList<ListedVersion> versions;
};

// An empty fixture; each test gets its VersionListCase through GetParam.
class VersionListTable : public ::testing::TestWithParam<VersionListCase>
{
};

// Each case gets a fresh temporary root and engine, so no versions carry over from an earlier
// case.
TEST_P(VersionListTable, ReadsTheListedVersions)
{
    const VersionListCase &c = GetParam();
    QTemporaryDir root;
    InstallEngine engine(root.path());
    // QBuffer needs a pointer to a non-const QByteArray, so the const document from the table is
    // copied first.
    QByteArray document = c.document;
    QBuffer buffer(&document);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // The return value and the list are checked separately, because they can diverge. An XML error
    // after some versions still returns true and keeps them, while a document with no Version
    // element returns false and lists nothing.
    EXPECT_EQ(engine.parseVersionList(&buffer), c.result) << c.what;
    EXPECT_EQ(listed(engine), c.versions) << c.what;
}

// The versions are listed newest first, so the expected lists also show that parseVersionList
// keeps document order and does not sort.
const QByteArray TwoVersions =
    "<Versions><Version version=\"1.0.2\"/><Version version=\"1.0.1\"/></Versions>";

// The table shows several rules. The tag line is recognised only by the exact, case-sensitive
// prefix "If-None-Match: ". Prefetch is set only by the exact text "true". A Version element
// counts at any depth, including one with a namespace prefix, while "version" and "VERSION" do
// not. Truncated or broken XML keeps the versions read before the fault. Across the table, the
// result is true exactly when at least one version was taken.
INSTANTIATE_TEST_SUITE_P(
    Documents, VersionListTable,
    ::testing::Values(
        VersionListCase{"plain list", TwoVersions, true, {{"1.0.2", false}, {"1.0.1", false}}},
        VersionListCase{"tag line first",
                        "If-None-Match: \"abc-123\"\r\n" + TwoVersions,
                        true,
                        {{"1.0.2", false}, {"1.0.1", false}}},
        VersionListCase{"tag line with an empty tag",
                        "If-None-Match: \r\n" + TwoVersions,
                        true,
                        {{"1.0.2", false}, {"1.0.1", false}}},
        VersionListCase{"a first line that only resembles the tag line is XML",
                        "if-none-match: \"x\"\r\n" + TwoVersions,
                        false,
                        {}},
        VersionListCase{"XML declaration on the first line",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + TwoVersions,
                        true,
                        {{"1.0.2", false}, {"1.0.1", false}}},
        VersionListCase{
            "prefetch only for exactly true",
            "<v><Version version=\"a\" prefetch=\"true\"/><Version version=\"b\" prefetch=\"TRUE\"/>"
            "<Version version=\"c\" prefetch=\"1\"/><Version version=\"d\" prefetch=\"\"/>"
            "<Version version=\"e\" prefetch=\" true\"/></v>",
            true,
            {{"a", true}, {"b", false}, {"c", false}, {"d", false}, {"e", false}}},
        VersionListCase{
            "empty version string is taken", "<l><Version version=\"\"/></l>", true, {{"", false}}},
        VersionListCase{"element without the attribute is skipped",
                        "<l><Version/><Version Version=\"x\"/><Version version=\"2\"/></l>",
                        true,
                        {{"2", false}}},
        VersionListCase{"any depth, any other element name, case-sensitive Version",
                        "<a><b><c><Version version=\"deep\"/></c></b><version version=\"lower\"/>"
                        "<VERSION version=\"upper\"/><x:Version xmlns:x=\"urn:x\" version=\"ns\"/></a>",
                        true,
                        {{"deep", false}, {"ns", false}}},
        VersionListCase{
            "versions before an XML error stay",
            "<l><Version version=\"1\"/><Version version=\"2\"/><broken <Version version=\"3\"/></l>",
            true,
            {{"1", false}, {"2", false}}},
        VersionListCase{
            "document cut off half-way", "<l><Version version=\"1\"/><Version versi", true, {{"1", false}}},
        VersionListCase{"no Version element", "<Versions><Other version=\"1\"/></Versions>", false, {}},
        VersionListCase{"empty document", "", false, {}},
        VersionListCase{"not XML at all", "404 Not Found", false, {}}));

// Every entry of HostileAndHarmlessNames goes into one document. Names with versionOk must come
// back in table order, and the others must be dropped like elements that lack the attribute,
// without failing the parse.
TEST(VersionList, HostileVersionsAreSkippedLikeMissingOnes)
{
    QByteArray document = "<l>";
    for (const NameCase &c : HostileAndHarmlessNames) {
        document += "<Version version=\"";
        // toHtmlEscaped covers &, <, > and the double quote. A literal tab inside an XML attribute
        // value would be normalised to a space, so it is written as a character reference to reach
        // the parser intact.
        document += c.name.toHtmlEscaped().replace(QLatin1Char('\t'), QLatin1String("&#9;")).toUtf8();
        document += "\"/>";
    }
    document += "</l>";
    QTemporaryDir root;
    InstallEngine engine(root.path());
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    ASSERT_TRUE(engine.parseVersionList(&buffer));
    QStringList expected;
    for (const NameCase &c : HostileAndHarmlessNames) {
        if (c.versionOk)
            expected << c.name;
    }
    QStringList got;
    for (const ClientVersion &v : engine.versions())
        got << v.version();
    EXPECT_EQ(got, expected);
}

// A second successful-looking read replaces the list rather than merging into it. A document with
// no Version element returns false and still clears the two versions read before.
TEST(VersionList, AListThatNowHoldsNothingEmptiesTheOldOne)
{
    QTemporaryDir root;
    InstallEngine engine(root.path());
    QByteArray first = TwoVersions;
    QBuffer a(&first);
    a.open(QIODevice::ReadOnly);
    ASSERT_TRUE(engine.parseVersionList(&a));
    ASSERT_EQ(engine.versions().size(), 2);

    QByteArray second = "<Versions></Versions>";
    QBuffer b(&second);
    b.open(QIODevice::ReadOnly);
    EXPECT_FALSE(engine.parseVersionList(&b));
    EXPECT_TRUE(engine.versions().isEmpty());
}

// loadCachedVersions reads versions.xml in the engine root. The test rewrites that file between
// calls to check the list with a tag line, without one, and when the file is gone.
TEST(VersionList, CachedCopyWithAndWithoutTagLine)
{
    QTemporaryDir root;
    const QString path = root.filePath("versions.xml");
    InstallEngine engine(root.path());

    // Before any local copy exists, the call fails and the list stays empty.
    EXPECT_FALSE(engine.loadCachedVersions()) << "no local list yet";
    EXPECT_TRUE(engine.versions().isEmpty());

    // The weak tag line is skipped, and the prefetch attribute is still read from the XML after
    // it.
    ASSERT_TRUE(
        writeFile(path, "If-None-Match: W/\"5f-1\"\r\n<l><Version version=\"7\" prefetch=\"true\"/></l>"));
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_EQ(listed(engine), (QList<ListedVersion>{{"7", true}}));

    ASSERT_TRUE(writeFile(path, TwoVersions));
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_EQ(listed(engine), (QList<ListedVersion>{{"1.0.2", false}, {"1.0.1", false}}));

    // A list that cannot be opened leaves the previous one alone.
    ASSERT_TRUE(QFile::remove(path));
    // Unlike parseVersionList on an empty document, a file that cannot be opened returns false and
    // leaves both earlier versions in place.
    EXPECT_FALSE(engine.loadCachedVersions());
    EXPECT_EQ(engine.versions().size(), 2);
}

// The root is given with native separators, yet versionDirectory is expected to be absolute with
// forward slashes. A non-empty version is a subfolder of the root. The empty version is the root
// itself, with manifest.xml directly inside it.
TEST(VersionList, VersionDirectoriesAndObserver)
{
    QTemporaryDir root;
    const QString rootPath = QDir(root.path()).absolutePath();
    InstallEngine engine(QDir::toNativeSeparators(root.path()));
    QByteArray document = "<l><Version version=\"1.0.2\"/><Version version=\"\"/></l>";
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    ASSERT_TRUE(engine.parseVersionList(&buffer));
    ASSERT_EQ(engine.versions().size(), 2);
    EXPECT_EQ(engine.versions().at(0).versionDirectory(), rootPath + "/1.0.2");
    EXPECT_EQ(engine.versions().at(1).versionDirectory(), rootPath);
    EXPECT_EQ(engine.versions().at(1).manifestPath(), rootPath + "/manifest.xml");
    // Each parsed version reports the engine's observer, and that observer exists even though none
    // was passed to the engine. Parsing alone selects no version.
    EXPECT_EQ(engine.versions().at(0).observer(), engine.observer());
    EXPECT_NE(engine.observer(), nullptr) << "an engine without observer uses its do-nothing one";
    EXPECT_EQ(engine.selectedVersion(), nullptr);
}

// ---- manifests ----

struct ExpectedPackage
{
    // hashHex is the lower-case hex of the parsed hash bytes, because the test compares it with
    // hash.toHex().
    QString name;
    QString version;
    QString no;
    QByteArray hashHex;
};

// When `accepted` is false, the packages and entry fields go unused; the test checks instead that
// the previous manifest survived.
struct ManifestCase
{
    const char *what;
    QByteArray document;
    bool accepted;
    QList<ExpectedPackage> packages;
    QString entryFile;
    QString entryFunction;
};

class ManifestTable : public ::testing::TestWithParam<ManifestCase>
{
};

// 32 hex digits, which is the 16 bytes of an MD5 digest.
const QByteArray Md5Hex = "0123456789abcdef0123456789abcdef";

// Builds a self-closing Package element with all four attributes, by default version "1", no "7"
// and the MD5 hash above. The values are spliced in without XML escaping.
QByteArray package(const char *name, const char *version = "1", const char *no = "7",
                   const QByteArray &hash = Md5Hex)
{
    return QByteArray("<Package name=\"") + name + "\" version=\"" + version + "\" no=\"" + no +
           "\" hash=\"" + hash + "\"/>";
}

const QByteArray GoodEntry = "<Entry file=\"client.dll\" function=\"clientMain\"/>";
// Loaded before every table case, so a rejection can be seen to leave the package "previous" and
// the old.dll/oldMain entry untouched.
const QByteArray PreviousManifest =
    "<m>" + package("previous") + "<Entry file=\"old.dll\" function=\"oldMain\"/></m>";

TEST_P(ManifestTable, AcceptsOrKeepsThePreviousContent)
{
    const ManifestCase &c = GetParam();
    QTemporaryDir root;
    // The arguments are the root folder, no observer, the version "1.0.2" and an empty prefetch
    // string.
    ClientVersion version(QDir(root.path()), nullptr, "1.0.2", "");
    ASSERT_TRUE(version.parseManifest(PreviousManifest));

    // A rejected document must leave everything as it was: the stored bytes, the package list, the
    // entry file and the entry function.
    EXPECT_EQ(version.parseManifest(c.document), c.accepted) << c.what;
    if (!c.accepted) {
        EXPECT_EQ(version.manifestBytes(), PreviousManifest) << c.what;
        ASSERT_EQ(version.packages().size(), 1) << c.what;
        EXPECT_EQ(version.packages().at(0).name, "previous");
        EXPECT_EQ(version.entryFile(), "old.dll");
        EXPECT_EQ(version.entryFunction(), "oldMain");
        return;
    }
    // An accepted document is kept byte for byte as it was passed in.
    EXPECT_EQ(version.manifestBytes(), c.document);
    EXPECT_EQ(version.entryFile(), c.entryFile) << c.what;
    EXPECT_EQ(version.entryFunction(), c.entryFunction) << c.what;
    const QList<PackageInfo> packages = version.packages();
    ASSERT_EQ(packages.size(), c.packages.size()) << c.what;
    // Packages are compared by position, so they must come back in document order.
    for (int i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(packages.at(i).name, c.packages.at(i).name) << c.what;
        EXPECT_EQ(packages.at(i).version, c.packages.at(i).version) << c.what;
        EXPECT_EQ(packages.at(i).no, c.packages.at(i).no) << c.what;
        EXPECT_EQ(packages.at(i).hash.toHex(), c.packages.at(i).hashHex) << c.what;
    }
}

// The table shows how the manifest rules differ. A Package without `no` is skipped, but an empty
// `no` rejects the whole document. Hashes are read case-insensitively with colons ignored, and an
// odd digit count gains a leading zero, so "abc" becomes the bytes 0a bc. The last Entry decides,
// yet any Entry without a function rejects the document. Any XML error, truncation or trailing
// text rejects the whole manifest, unlike the version list.
INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestTable,
    ::testing::Values(
        ManifestCase{"two packages and an entry",
                     "<Manifest>" + package("core", "1.0", "12") + package("res", "2.0", "13") + GoodEntry +
                         "</Manifest>",
                     true,
                     {{"core", "1.0", "12", Md5Hex}, {"res", "2.0", "13", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"a Package without no is skipped, the others are taken",
                     "<m>" + package("a") + "<Package name=\"b\" version=\"1\" hash=\"00\"/>" + package("c") +
                         GoodEntry + "</m>",
                     true,
                     {{"a", "1", "7", Md5Hex}, {"c", "1", "7", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"a present but empty hash counts as present",
                     "<m><Package name=\"a\" version=\"1\" no=\"7\" hash=\"\"/>" + GoodEntry + "</m>",
                     true,
                     {{"a", "1", "7", ""}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"an empty no is no path segment",
                     "<m><Package name=\"a\" version=\"1\" no=\"\" hash=\"\"/>" + GoodEntry + "</m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{"names with blanks, #, % and Chinese characters",
                     "<m>" + package("数据 包%1", "2.0 测试#1", "7 #1") + GoodEntry + "</m>",
                     true,
                     {{"数据 包%1", "2.0 测试#1", "7 #1", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"packages but no Entry", "<m>" + package("a") + "</m>", false, {}, "", ""},
        ManifestCase{"the second Entry lacks function",
                     "<m>" + GoodEntry + package("a") + "<Entry file=\"other.dll\"/></m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{"the last Entry decides",
                     "<m>" + GoodEntry + "<Entry file=\"sub/second.dll\" function=\"secondMain\"/></m>",
                     true,
                     {},
                     "sub/second.dll",
                     "secondMain"},
        ManifestCase{"an Entry with an empty function",
                     "<m><Entry file=\"a.dll\" function=\"\"/></m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{
            "no Package, complete Entry", "<m>" + GoodEntry + "</m>", true, {}, "client.dll", "clientMain"},
        ManifestCase{"upper-case hash",
                     "<m>" + package("a", "1", "7", Md5Hex.toUpper()) + GoodEntry + "</m>",
                     true,
                     {{"a", "1", "7", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"hash with colons",
                     "<m>" + package("a", "1", "7", "01:23:45:67:89:AB:cd:ef:01:23:45:67:89:ab:CD:EF") +
                         GoodEntry + "</m>",
                     true,
                     {{"a", "1", "7", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"odd digit count keeps the leading digit as a byte",
                     "<m>" + package("a", "1", "7", "abc") + GoodEntry + "</m>",
                     true,
                     {{"a", "1", "7", "0abc"}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"XML error after a complete Entry rejects the whole document",
                     "<m>" + package("a") + GoodEntry + "<oops" + package("b") + "</m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{"a document cut off after the Entry",
                     "<m>" + package("a") + GoodEntry + package("b").left(20),
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{
            "a document without its closing tag", "<m>" + package("a") + GoodEntry, false, {}, "", ""},
        ManifestCase{"text after the document element",
                     "<m>" + package("a") + GoodEntry + "</m><m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{"XML error before the Entry",
                     "<m>" + package("a") + "<<" + GoodEntry + "</m>",
                     false,
                     {},
                     "",
                     ""},
        ManifestCase{"elements at any depth",
                     "<a><b>" + package("deep") + "</b><c><d>" + GoodEntry + "</d></c></a>",
                     true,
                     {{"deep", "1", "7", Md5Hex}},
                     "client.dll",
                     "clientMain"},
        ManifestCase{"entry file in a subfolder with a backslash",
                     "<m><Entry file=\"bin\\client.dll\" function=\"f\"/></m>",
                     true,
                     {},
                     "bin\\client.dll",
                     "f"},
        ManifestCase{"Chinese names",
                     "<m>" + package("核心", "版本1") + "<Entry file=\"客户端.dll\" function=\"入口\"/></m>",
                     true,
                     {{"核心", "版本1", "7", Md5Hex}},
                     "客户端.dll",
                     "入口"}));

// Names that would leave their folders reject the whole manifest.
TEST(Manifest, HostileNamesRejectTheWholeManifest)
{
    // Each of these is rejected on its own: a path separator, dot segments, a drive prefix,
    // reserved device names with or without an extension, a trailing dot or blank, a question
    // mark, or an empty value, whether in the name, the version or the no.
    const QByteArray hostilePackages[] = {package(".."),
                                          package("../x"),
                                          package("a/b"),
                                          package("a\\b"),
                                          package("C:x"),
                                          package("CON"),
                                          package("con.txt"),
                                          package("v1."),
                                          package("v1 "),
                                          package("a?b"),
                                          package(""),
                                          package("ok", ".."),
                                          package("ok", "../1"),
                                          package("ok", "1\\..\\2"),
                                          package("ok", ""),
                                          package("ok", "NUL"),
                                          package("ok", "1", ".."),
                                          package("ok", "1", "../7"),
                                          package("ok", "1", "7/8"),
                                          package("ok", "1", "7\\8"),
                                          package("ok", "1", "7?x"),
                                          package("ok", "1", "")};
    // Each hostile package comes after a valid one. An empty package list after the rejection
    // shows that packages read before the bad one are discarded too.
    for (const QByteArray &hostile : hostilePackages) {
        const QByteArray document = "<m>" + package("fine") + hostile + GoodEntry + "</m>";
        ClientVersion version(QDir(QDir::tempPath()), nullptr, "1", "");
        EXPECT_FALSE(version.parseManifest(document)) << document.constData();
        EXPECT_TRUE(version.packages().isEmpty());
    }
    // Entry files that are absolute, drive-relative, UNC, alternate-stream, or that use dot
    // segments or a reserved device name are all rejected. A plain subfolder path is accepted, as
    // the table shows.
    const char *hostileEntries[] = {"../x.dll",  "..\\x.dll",   "C:\\Windows\\x.dll", "C:x.dll",
                                    "/x.dll",    "\\x.dll",     "a/../../x.dll",      "\\\\srv\\share\\x.dll",
                                    "x.dll:ads", "bin/CON.dll", "bin/./x.dll"};
    for (const char *entry : hostileEntries) {
        const QByteArray document =
            "<m>" + package("fine") + "<Entry file=\"" + entry + "\" function=\"f\"/></m>";
        ClientVersion version(QDir(QDir::tempPath()), nullptr, "1", "");
        EXPECT_FALSE(version.parseManifest(document)) << entry;
        EXPECT_TRUE(version.entryFile().isEmpty()) << entry;
    }
}

// The records name their folders in the package cache; only a download makes them.
TEST(Manifest, AcceptedManifestPlacesPackagesInTheCacheWithoutMakingFolders)
{
    // Unique names ensure that a folder left by another run cannot make the existence checks below
    // pass or fail by accident.
    const QString first = uniqueName("pkg-a-");
    const QString second = uniqueName("pkg-b-");
    const QString data = dataDirectory();
    ASSERT_FALSE(data.isEmpty());
    ClientVersion version(QDir(QDir::tempPath()), nullptr, "1", "");
    ASSERT_TRUE(version.parseManifest("<m>" + package(first.toUtf8().constData()) +
                                      package(second.toUtf8().constData(), "2") + GoodEntry + "</m>"));
    // Accepting the manifest only computes the package paths; neither folder exists afterwards.
    EXPECT_FALSE(QFileInfo::exists(data + "/packages/" + first));
    EXPECT_FALSE(QFileInfo::exists(data + "/packages/" + second));
    ASSERT_EQ(version.packages().size(), 2);
    // packageDirectory is <data>/packages/<name>, and finalFilePath adds <version>.7z. The second
    // package, with version "2", therefore ends in /2.7z.
    EXPECT_EQ(version.packages().at(0).packageDirectory, data + "/packages/" + first);
    EXPECT_EQ(version.packages().at(1).finalFilePath(), data + "/packages/" + second + "/2.7z");
    // Removes the folders in case something did create them, so later runs start clean.
    QDir(data + "/packages/" + first).removeRecursively();
    QDir(data + "/packages/" + second).removeRecursively();
}

// A manifest with a package but no Entry is rejected, and that package's folder must not appear.
TEST(Manifest, RejectedManifestCreatesNoDirectory)
{
    const QString name = uniqueName("pkg-rejected-");
    ClientVersion version(QDir(QDir::tempPath()), nullptr, "1", "");
    EXPECT_FALSE(version.parseManifest("<m>" + package(name.toUtf8().constData()) + "</m>"));
    EXPECT_FALSE(QFileInfo::exists(dataDirectory() + "/packages/" + name));
}

// The copy is re-parsed and the original is checked afterwards. The original's entry and package
// stay unchanged, while the copy keeps the prefetch flag that came from the "true" string.
TEST(Manifest, CopiesAreIndependentValues)
{
    ClientVersion original(QDir(QDir::tempPath()), nullptr, "1", "true");
    ASSERT_TRUE(original.parseManifest("<m>" + package("keep") + GoodEntry + "</m>"));
    ClientVersion copy = original;
    ASSERT_TRUE(copy.parseManifest("<m><Entry file=\"other.dll\" function=\"g\"/></m>"));
    EXPECT_EQ(original.entryFile(), "client.dll");
    EXPECT_EQ(original.packages().size(), 1);
    EXPECT_EQ(copy.entryFile(), "other.dll");
    EXPECT_TRUE(copy.packages().isEmpty());
    EXPECT_TRUE(copy.prefetch());
}

// A signed manifest binds each package by SHA-256 and size as well; an unsigned one ignores both
// attributes, as clients without keys always did.
TEST(Manifest, SignedManifestsRequireSha256AndSize)
{
    // 64 hex digits in mixed case, which is the 32 bytes of a SHA-256 digest.
    const QByteArray sha = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    // Wraps a Package that has a valid MD5 hash plus the given extra attributes, followed by a
    // complete Entry.
    const auto strong = [](const QByteArray &attributes) {
        return "<m><Package name=\"p\" version=\"1\" no=\"7\" hash=\"" + Md5Hex + "\" " + attributes + "/>" +
               GoodEntry + "</m>";
    };
    // signedAccepted is the result expected when parseManifest is called with its second argument
    // set to true.
    const struct
    {
        const char *what;
        QByteArray document;
        bool signedAccepted;
    } cases[] = {
        {"both", strong("sha256=\"" + sha + "\" size=\"1234\""), true},
        {"no sha256", strong("size=\"1234\""), false},
        {"no size", strong("sha256=\"" + sha + "\""), false},
        {"sha256 one digit short", strong("sha256=\"" + sha.left(63) + "\" size=\"1234\""), false},
        {"sha256 with a colon", strong("sha256=\"" + sha.left(63) + ":\" size=\"1234\""), false},
        {"size 0", strong("sha256=\"" + sha + "\" size=\"0\""), false},
        {"size with a sign", strong("sha256=\"" + sha + "\" size=\"+12\""), false},
        {"size with a leading zero", strong("sha256=\"" + sha + "\" size=\"012\""), false},
        {"size in hex", strong("sha256=\"" + sha + "\" size=\"0x12\""), false},
        {"no package at all", "<m>" + GoodEntry + "</m>", true},
    };
    // Every document is parsed twice. The unsigned parse must accept all of them and leave sha256
    // empty and size at -1. The signed parse starts from PreviousManifest so that a rejection can
    // be seen.
    for (const auto &c : cases) {
        ClientVersion unsignedVersion(QDir(QDir::tempPath()), nullptr, "1", "");
        ASSERT_TRUE(unsignedVersion.parseManifest(c.document)) << c.what;
        for (const PackageInfo &package : unsignedVersion.packages()) {
            EXPECT_TRUE(package.sha256.isEmpty()) << c.what;
            EXPECT_EQ(package.size, -1) << c.what;
        }

        ClientVersion signedVersion(QDir(QDir::tempPath()), nullptr, "1", "");
        ASSERT_TRUE(signedVersion.parseManifest(PreviousManifest));
        // A signed parse needs a sha256 of exactly 64 hex digits and a size that is a positive
        // decimal with no sign, leading zero or hex prefix.
        EXPECT_EQ(signedVersion.parseManifest(c.document, true), c.signedAccepted) << c.what;
        if (!c.signedAccepted) {
            // A rejected signed manifest keeps the earlier entry file.
            EXPECT_EQ(signedVersion.entryFile(), "old.dll") << c.what;
            continue;
        }
        for (const PackageInfo &package : signedVersion.packages()) {
            // The digest is stored as bytes, so the mixed-case hex compares equal to its decoded
            // form.
            EXPECT_EQ(package.sha256, QByteArray::fromHex(sha)) << c.what;
            EXPECT_EQ(package.size, 1234) << c.what;
        }
    }
}

// ---- installed manifests ----

class InstalledManifest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    // The entry file lies in a bin subfolder, so loadManifest has to resolve it inside the version
    // folder.
    const QByteArray manifest = "<m><Entry file=\"bin/client.dll\" function=\"clientMain\"/></m>";
};

// loadManifest succeeds only when the version folder, its manifest.xml with a complete Entry, and
// the entry file all exist. Each call checks them again, as the steps below show.
TEST_F(InstalledManifest, NeedsDirectoryManifestAndEntryFile)
{
    ClientVersion version(QDir(root.path()), nullptr, "2.0", "");
    EXPECT_FALSE(version.loadManifest()) << "no version directory";

    ASSERT_TRUE(QDir(root.path()).mkdir("2.0"));
    EXPECT_FALSE(version.loadManifest()) << "no manifest.xml";

    ASSERT_TRUE(writeFile(root.filePath("2.0/manifest.xml"), manifest));
    EXPECT_FALSE(version.loadManifest()) << "valid manifest, entry file missing";

    ASSERT_TRUE(writeFile(root.filePath("2.0/bin/client.dll"), "MZ"));
    EXPECT_TRUE(version.loadManifest());
    EXPECT_EQ(version.entryFunction(), "clientMain");
    // entryFilePath is the absolute version folder joined with the entry file from the manifest.
    EXPECT_EQ(version.entryFilePath(), QDir(root.path()).absolutePath() + "/2.0/bin/client.dll");

    ASSERT_TRUE(QFile::remove(root.filePath("2.0/bin/client.dll")));
    // A success earlier does not stick: once the entry file is removed, the next call fails.
    EXPECT_FALSE(version.loadManifest()) << "entry file deleted after installation";

    ASSERT_TRUE(writeFile(root.filePath("2.0/bin/client.dll"), "MZ"));
    ASSERT_TRUE(writeFile(root.filePath("2.0/manifest.xml"), "<m><Package name=\"a\"/></m>"));
    EXPECT_FALSE(version.loadManifest()) << "manifest without Entry";
}

TEST_F(InstalledManifest, EmptyVersionReadsTheRootManifest)
{
    // The empty version reads manifest.xml and the entry file straight from the root.
    ClientVersion version(QDir(root.path()), nullptr, "", "");
    ASSERT_TRUE(writeFile(root.filePath("manifest.xml"), manifest));
    ASSERT_TRUE(writeFile(root.filePath("bin/client.dll"), "MZ"));
    EXPECT_TRUE(version.loadManifest());
    EXPECT_EQ(version.versionDirectory(), QDir(root.path()).absolutePath());
}

TEST_F(InstalledManifest, UnsafeVersionNeverBecomesAPath)
{
    // A directory beside the root that "../<name>" would reach.
    const QString sibling = uniqueName("sibling-");
    // QFileInfo(...).path() of the root is its parent folder, so this places the sibling next to
    // the root.
    const QString siblingPath = QFileInfo(root.path()).path() + "/" + sibling;
    ASSERT_TRUE(writeFile(siblingPath + "/manifest.xml", manifest));
    ASSERT_TRUE(writeFile(siblingPath + "/bin/client.dll", "MZ"));
    // The sibling holds a valid manifest and entry file, so a failure here can only come from the
    // version being refused as a path.
    ClientVersion version(QDir(root.path()), nullptr, "../" + sibling, "");
    // An unsafe version yields an empty versionDirectory rather than a path outside the root, and
    // loadManifest then fails.
    EXPECT_TRUE(version.versionDirectory().isEmpty());
    EXPECT_FALSE(version.loadManifest());
    // The sibling lies outside the temporary root, so it has to be removed by hand.
    QDir(siblingPath).removeRecursively();
}

} // namespace
