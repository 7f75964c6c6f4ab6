// This printer model's database image, compiled by mbc from image/model/*.mbd
// (library qxmodelimage).
#pragma once

#include "image_format.h"

namespace qxmb {
extern const DatabaseHeader kModelImage;
}
