// This printer model's database image, compiled by mbc from image/model/*.mbd
// (library qxmodelimage).
#ifndef QX_MODELBASE_MODEL_IMAGE_H
#define QX_MODELBASE_MODEL_IMAGE_H

#include "image_format.h"

namespace qx::mb {
extern const DatabaseHeader kModelImage;
}

#endif
