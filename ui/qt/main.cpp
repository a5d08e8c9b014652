// flashdesk: the window. Loads the main window and runs until it closes.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "client/link.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "ui/qt/frm_bootload.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The desktop entry the window belongs to (its icon and name on Wayland).
  QGuiApplication::setDesktopFileName("flashdesk");
  flashdesk::SettingsFile settings = flashdesk::SettingsFile::ForProgram();
  // A settings file that cannot be used is said once, before the window
  // reads it; the window then works from what it can read.
  if (const std::string problem = settings.Problem(); !problem.empty()) {
    std::fprintf(stderr, "flashdesk: %s\n", problem.c_str());
    QMessageBox::warning(nullptr, "flashdesk", QString::fromLocal8Bit(problem.c_str()));
  }
  flashdesk::BoundLink link;
  flashdesk::FrmBootload window(link, flashdesk::SystemClock(), std::move(settings));
  window.Load();
  window.show();
  return app.exec();
}
