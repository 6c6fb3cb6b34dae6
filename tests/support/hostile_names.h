// Names as the server may send them, hostile and harmless, with what each may become: the table
// that the name checks (tests/net/safe_names_test.cpp) and the version list's reading
// (tests/engine/version_model_test.cpp) are both held to.
#pragma once

#include <QString>

namespace {

// Version strings from the server become directory names in the root.
struct NameCase
{
    QString name;
    bool versionOk; // as a version string (empty allowed)
    bool segmentOk; // as a package name or package version
};

const NameCase HostileAndHarmlessNames[] = {
    {"1.0.2", true, true},        {"", true, false},
    {"..", false, false},         {".", false, false},
    {"../x", false, false},       {"a/b", false, false},
    {"a\\b", false, false},       {"C:x", false, false},
    {"CON", false, false},        {"con.txt", false, false},
    {"Lpt9", false, false},       {"COM1.log.txt", false, false},
    {"CONSOLE", true, true},      {"v1.", false, false},
    {"v1 ", false, false},        {"a?b", false, false},
    {"a*b", false, false},        {"a<b>", false, false},
    {"a|b", false, false},        {"a\"b", false, false},
    {"tab\there", false, false},  {"中文版本", true, true},
    {"1.0.2-beta_3", true, true}, {" lead", true, true},
    {"COM0", true, true},         {"LPT10", true, true},
    {"COMA", true, true},         {"aux.h", false, false},
    {"nul.tar.gz", false, false}, {"CONX.txt", true, true},
};

} // namespace
