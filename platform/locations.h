// Every place on disk and in the registry that the setup tool reads or writes: the running
// executable, the per-user data directory, the default installation directory, the three
// settings stores and the registered installation.
#pragma once

#include "platform/latin1_literal.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace Zindle {

// The folder pair under which the client is installed inside any base folder.
extern const QString InstallFolderSuffix; // "/tarvik/zindle"

// File information of the running executable (GetModuleFileNameW, the buffer grown up to
// 32768 units).
// An empty QFileInfo when the module path cannot be read.
QFileInfo executableInfo();

// Absolute directory of the running executable; empty when it cannot be read.
QString executableDirectory();

// <roaming application data>/tarvik/qe with forward slashes; not created here.
QString dataDirectory();

// <roaming application data>/tarvik/zindle in native separators, as the install page shows it.
QString defaultInstallDirectory();

// True when a and b denote the same file: the same absolute path text, or else equal canonical
// paths compared without regard to case. False when either is empty or cannot be resolved.
bool denotesSameFile(const QFileInfo &a, const QFileInfo &b);

// Program path of the registered installation as stored (native separators), or an empty
// string when nothing is registered or the registered file no longer exists.
QString registeredProgram();

// The arguments of a command string (see the quoting rules in locations.cpp); never fails.
QStringList splitCommandString(const QString &text);

// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall: organisation "Microsoft",
// application "Windows", with the group "CurrentVersion/Uninstall" already entered.
class UninstallStore : public QSettings
{
public:
    UninstallStore();
};

// The Uninstall entry's value whose command line uninstalls the installation; written last by
// the registration, it makes an installation count as registered (registeredProgram).
constexpr QLatin1String UninstallStringValue = latin1Literal("UninstallString");

// The installation's own entry under that key, HKCU\...\Uninstall\qe: an UninstallStore with the
// group "qe" entered, so that its values are read and written by their plain names (the first
// write creates the key). Used by every reader and writer of the entry.
class InstallationUninstallEntry : public UninstallStore
{
public:
    InstallationUninstallEntry();
    // Whether the Uninstall key holds a group spelled exactly "qe" (the registry itself compares
    // key names without regard to case). False when the key cannot be read.
    static bool exists();
};

// HKCU\Software\Classes\qe: organisation "Classes", application "qe".
class ProtocolStore : public QSettings
{
public:
    ProtocolStore();
};

// HKCU\Software\tarvik\qe: organisation "tarvik", application "qe".
class ProductStore : public QSettings
{
public:
    ProductStore();
};

} // namespace Zindle
