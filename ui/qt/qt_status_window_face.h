#pragma once

#include <memory>

#include "ui/status_window_face.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The status window drawn by Qt: a frame of fixed size with the menu
// "&Datei" and the five lines, which the user cannot close. Where no
// display shows it, it draws only for a picture.
std::unique_ptr<StatusWindowFace> NewQtStatusWindowFace(StatusWindowHost& host, StatusWindowFace::Lines lines);

}  // namespace zeltrano
