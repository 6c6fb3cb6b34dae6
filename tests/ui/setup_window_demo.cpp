// Shows one page of the setup window for the screenshot test and stays until a quit file
// appears (or a minute has passed). Writes the window's screen rectangle into a ready file.
// usage: setup_window_demo install|uninstall|progress READY_FILE QUIT_FILE
#include "platform/handles.h"
#include "ui/setup_window.h"

#include <objbase.h>

#include <QFile>
#include <QString>

#include <string>

using namespace Zindle;

namespace {

class DemoApp : public LayeredWindowListener
{
public:
    void created(LayeredWindow *window) override { ui.build(window); }
    void clicked(LayeredWindow *, Element *element) override { ui.handleClick(element); }
    bool timer(LayeredWindow *, UINT_PTR) override
    {
        if (QFile::exists(quitFile) || GetTickCount() - started > 60000)
            PostQuitMessage(0);
        return false;
    }
    bool userMessage(LayeredWindow *, UINT code, WPARAM wParam, LPARAM lParam) override
    {
        return code == 1 && ui.handlePickerAnswer(wParam, lParam);
    }
    bool closeRequested(LayeredWindow *) override
    {
        PostQuitMessage(0);
        return true;
    }

    SetupWindow ui;
    QString quitFile;
    DWORD started = GetTickCount();
};

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4)
        return 2;
    const QString page = QString::fromWCharArray(argv[1]);
    const ComApartment apartment;
    DemoApp app;
    app.quitFile = QString::fromWCharArray(argv[3]);
    {
        LayeredWindow window(&app);
        if (page == QLatin1String("uninstall")) {
            app.ui.showUninstallPage();
        } else {
            app.ui.showInstallPage();
            if (page == QLatin1String("progress")) {
                app.ui.showProgressPage(SetupWindow::Page::Install);
                app.ui.setStatusText(QStringLiteral("正在下载 12.5MB/25.0MB 速度 3.2MB/s 剩余 4秒"));
                app.ui.setProgress(0.5f);
            }
        }
        SetForegroundWindow(window.handle());
        SetTimer(window.handle(), 1, 100, nullptr);

        // Written under another name and moved into place: the script reads it as soon as it exists.
        const std::wstring readyPath = argv[2];
        const std::wstring partial = readyPath + L".part";
        QFile ready(QString::fromStdWString(partial));
        const RECT r = window.rectangle();
        if (ready.open(QIODevice::WriteOnly))
            ready.write(
                QStringLiteral("%1 %2 %3 %4\n").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom).toLatin1());
        ready.close();
        MoveFileExW(partial.c_str(), readyPath.c_str(), MOVEFILE_REPLACE_EXISTING);

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
