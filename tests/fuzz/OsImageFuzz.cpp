// libFuzzer target: an OS image file as the tool checks it before an update: the region table, then the
// CAB-file container of region 0 with its sections. The checks read from a copy of exactly the input's
// size, so a read past it is caught. A second pass gives the input a sound table whose region 0 is the
// rest of the input, so that mutated containers get past the table and into the container's reader.
#include "tests/fuzz/FuzzTouch.h"
#include "update/CabFile.h"
#include "update/IProgress.h"
#include "update/ImageRegionTable.h"
#include "update/ValidateOsImage.h"

#include <vector>

namespace {

class CProgress : public IProgress
{
public:
    void ShowProgress(int percent) override { fuzz::Touch(std::uint32_t(percent)); }
    void ShowMessage(const wxString& text) override { fuzz::Touch(std::uint32_t(text.length())); }
    void ShowStatus(const wxString& text) override { fuzz::Touch(std::uint32_t(text.length())); }
    void ShowOsInfo(const wxString& text) override { fuzz::Touch(std::uint32_t(text.length())); }
    void EnableUpdate(bool enable) override { fuzz::Touch(enable); }
};

void Check(const std::vector<std::uint8_t>& image)
{
    CProgress progress;
    const auto version = ValidateOsImage(image.data(), std::uint32_t(image.size()), &progress);
    if (version)
        fuzz::Touch(version->version + version->build);
    CCabFile cab;
    cab.Parse(image.data() + ImageRegionTable::kSize, std::uint32_t(image.size() - ImageRegionTable::kSize));
    if (cab.IsValid())
        for (unsigned i = 0; i < cab.GetSectionCount() && i < CabHeader::kMaxSections; ++i)
            fuzz::Touch(cab.GetSection(i).offset + cab.GetSection(i).size);
}

void PutBig32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> image(data, data + size);
    if (image.size() < ImageRegionTable::kSize) {
        ValidateOsImage(image.data(), std::uint32_t(image.size()), nullptr);
        return 0;
    }
    Check(image);
    PutBig32(image, 0, ImageRegionTable::kSize);
    PutBig32(image, 4, std::uint32_t(size - ImageRegionTable::kSize));
    for (std::size_t at = 8; at < ImageRegionTable::kSize; at += 4)
        PutBig32(image, at, 0xFFFFFFFF);
    Check(image);
    return 0;
}
