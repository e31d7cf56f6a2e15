/*
 * Stands in for a drawn face: showing succeeds at once, no refresh is wanted, and the message loop
 * is the main loop. Only PngImage loads the drawing module, and the drawn face it gets is kept for
 * later pictures.
 */
#include "ui/headless_status_window_face.h"

#include "platform/windows/main_loop.h"
#include "ui/gui_module.h"

namespace zeltrano {
namespace {

class HeadlessStatusWindowFace final : public StatusWindowFace {
 public:
  HeadlessStatusWindowFace(StatusWindowHost& host, Lines lines) : host_(host), lines_(std::move(lines)) {}

  bool Show(WindowHandle) override { return true; }

  // The lines are composed and the result dropped, as nothing is drawn.
  void Redraw() override { lines_(); }

  bool NeedsRefresh() override { return false; }

  std::string PngImage() override {
    if (picture_ == nullptr) {
      GuiModule* gui = LoadGui();
      // Nothing is kept on failure, so the next picture tries again.
      if (gui == nullptr) return {};
      picture_ = gui->NewStatusWindowFace(host_, lines_);
      if (picture_ == nullptr) return {};
    }
    return picture_->PngImage();
  }

  // A quit meant for another loop may end a run early; the loop goes on
  // until this window has closed.
  int RunMessageLoop() override {
    int code = 0;
    while (!closed_) code = RunMainLoop();
    return code;
  }

  void Close() override {
    // Set before the quit, so that RunMessageLoop sees it once RunMainLoop returns.
    closed_ = true;
    QuitMainLoop(0);
  }

 private:
  StatusWindowHost& host_;
  Lines lines_;
  bool closed_ = false;
  std::unique_ptr<StatusWindowFace> picture_;
};

}  // namespace

std::unique_ptr<StatusWindowFace> NewHeadlessStatusWindowFace(StatusWindowHost& host,
                                                              StatusWindowFace::Lines lines) {
  return std::make_unique<HeadlessStatusWindowFace>(host, std::move(lines));
}

}  // namespace zeltrano
