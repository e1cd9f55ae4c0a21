/*
 * Produces the two halves of an icon resource from one IconFile. The group record describes image
 * 0, so the image stored under `iconNumber` has to be the one getIconImage returns for index 0.
 */
#include "compress/exe/IconResource.h"

#include "compress/exe/IconFile.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"

namespace vantrel {

bool IconResource::buildGroupIcon(const IconFile &file, uint16_t iconNumber, DataBuffer &out) {
    uint8_t width = 0, height = 0, colors = 0;
    uint16_t planes = 0, bits = 0;
    uint32_t bytes = 0;
    if (!file.getImageInfo(0, width, height, colors, planes, bits, bytes))
        return false;
    // Only the first image goes into the executable, so the group describes that one alone.
    unsigned char record[6 + 14] = {};
    // Type 1 marks icons, and the count of one follows; the reserved word stays zero from the
    // initialiser.
    store16le(record + 2, 1);
    store16le(record + 4, 1);
    unsigned char *e = record + 6;
    e[0] = width;
    e[1] = height;
    e[2] = colors;
    store16le(e + 4, planes);
    store16le(e + 6, bits);
    store32le(e + 8, bytes);
    // The file's record has a four-byte image offset here; the resource form puts a two-byte
    // number in its place, hence 14 bytes instead of 16.
    store16le(e + 12, iconNumber);
    return out.append(record, sizeof record);
}

bool IconResource::getIconImage(const IconFile &file, int index, DataBuffer &out) {
    return file.getImageData(index, out);
}

} // namespace vantrel
