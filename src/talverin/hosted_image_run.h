#pragma once
// The hosted program sending a card image file: the image is opened and
// checked before anything else, and refused on stderr with exit 255 when
// it is not sound; then the run goes as for a tree, its files read from
// the image.

#include "talverin/hosted_front_end.h"

namespace talverin {

class PortOpener;

// `program`: how the user called it. `opener` null: the machine's devices.
int hosted_image_run(const char* program, const ImageWords& words, PortOpener* opener);

}  // namespace talverin
