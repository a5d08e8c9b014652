// flashdesk: the window. Loads the main window and runs until it closes.
#include <QApplication>

#include "client/link.h"
#include "common/clock.h"
#include "settings/settings.h"
#include "ui/qt/frm_bootload.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  flashdesk::BoundLink link;
  flashdesk::FrmBootload window(link, flashdesk::SystemClock(),
                                flashdesk::SettingsFile::BesideProgram());
  window.Load();
  window.show();
  return app.exec();
}
