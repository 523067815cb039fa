#pragma once

#include "host/host_interface.h"

constexpr const char kAboutCaption[] = "About Pellandre";
constexpr const char kAboutText[] =
    "Pellandre 1.0\n"
    "Cineon log / linear conversion for RGB images\n"
    "8-bit, 16-bit and 32-bit float documents";

// Shows the modal About box, owned by the host window of the record's
// platform data (no owner when the host gives none).
void ShowAboutBox(const AboutRecord* about);
