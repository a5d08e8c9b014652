// Checks and imports one HEX file into a program image, the way the Open
// command does, and prints the result and the extent: the whole-process
// side of bench/image/hex_import_bench.py.
#include <cstdio>
#include <string>

#include "image/hex_file.h"

namespace {

// No window behind the bench: a refused file is reported by the exit status.
class SilentWindow : public flashdesk::WindowOps {
 public:
  void SetPanelText(int, const std::string&) override {}
  std::string PanelText(int) const override { return {}; }
  void SetOperationCaption(const std::string&) override {}
  void SetProgressMaximum(float) override {}
  float ProgressMaximum() const override { return 1.0f; }
  void SetProgressValue(float) override {}
  void ProcessPendingEvents() override {}
  int ShowMessage(const std::string&, int, const std::optional<std::string>&) override {
    return flashdesk::kAnswerOk;
  }
  void SetPointer(flashdesk::Pointer) override {}
  void SetConnectPressed(bool) override {}
  bool ConnectPressed() const override { return false; }
  void SetControlStates(int32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.hex\n", argv[0]);
    return 2;
  }
  flashdesk::FlashImage image;
  SilentWindow window;
  const int result = flashdesk::ImportHexFile(image, argv[1], window);
  std::printf("result %d extent 0x%08X\n", result, static_cast<unsigned>(image.ImageExtent));
  return result == flashdesk::kHexAccepted ? 0 : 1;
}
