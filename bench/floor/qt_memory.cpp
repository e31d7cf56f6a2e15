// The memory floor of a process that draws with Qt Widgets, stage by
// stage: what loading the libraries costs before anything is made, what
// the application object adds on the offscreen platform, and what a shown
// window of the status window's size and one picture of it add. Beside it
// the same process without Qt. Prints VmRSS and Pss at each stage.
//
// Built by bench/service-footprint with the compiler and pkg-config;
// `qt_memory plain` stops before Qt is touched (then linked without it).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef ZELTRANO_FLOOR_WITH_QT
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#endif

namespace {

void Memory(const char* label) {
  std::FILE* file = std::fopen("/proc/self/smaps_rollup", "r");
  if (file == nullptr) return;
  char line[256];
  long rss = 0;
  long pss = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "Rss: %ld", &rss) == 1) continue;
    std::sscanf(line, "Pss: %ld", &pss);
  }
  std::fclose(file);
  std::printf("floor: %-42s VmRSS %5.1f MB   Pss %5.1f MB\n", label, rss / 1024.0, pss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef ZELTRANO_FLOOR_WITH_QT
  (void)argc;
  (void)argv;
  Memory("a C++ process without Qt");
  return 0;
#else
  Memory("Qt Widgets libraries loaded, nothing made");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  Memory("+ the application (offscreen)");
  QMainWindow window;
  window.setFixedSize(600, 190);
  window.show();
  QTimer::singleShot(300, [&] {
    Memory("+ a shown 600x190 window");
    window.grab();
    Memory("+ one picture of it");
    application.quit();
  });
  return application.exec();
#endif
}
