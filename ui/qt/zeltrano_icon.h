#pragma once

#include <QIcon>

namespace zeltrano {

// The application's icon in 32x32 and 16x16: a globe under a satellite,
// drawn in the 16 colours of the classic palette. Needs a Qt GUI
// application.
QIcon ZeltranoIcon();

}  // namespace zeltrano
