#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class IconFile;

// Turns an icon file into the resources that replace an executable's icon: a group record
// (GRPICONDIR and its 14-byte GRPICONDIRENTRY records) and an icon image.
class IconResource {
public:
    // Appends a group record of one entry: the first image of the file, held by the icon
    // resource `iconNumber`. False when the file has no readable first image.
    static bool buildGroupIcon(const IconFile &file, uint16_t iconNumber, DataBuffer &out);
    // The image's bytes (IconFile::getImageData).
    static bool getIconImage(const IconFile &file, int index, DataBuffer &out);
};

} // namespace vantrel
