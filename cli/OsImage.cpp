/*
 * Provides the bytes of an OS image, embedded or from a mapped file, and accepts them only after
 * checking. Load sets the data and size, compares a file's length with its region table, and
 * leaves the remaining checks to Check. Data points into the embedded resource or the mapping, so
 * it must not be used after the COsImage is gone.
 */
#include "cli/OsImage.h"

#include <algorithm>

#include "history/Sha256.h"
#include "resources/Embedded.h"
#include "update/IProgress.h"
#include "update/ImageRegionTable.h"

namespace {

constexpr const char* kTableError = "ERROR: Resource CAB-file does not validate.";

// Keeps the status text of a failed check: the line the window shows.
class CStatusText : public IProgress
{
public:
    void ShowProgress(int) override {}
    void ShowMessage(const wxString&) override {}
    void ShowStatus(const wxString& text) override { status = text.utf8_string(); }
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool) override {}

    std::string status;
};

}  // namespace

std::optional<uint32_t> DeclaredImageSize(const uint8_t* data, uint32_t size)
{
    ImageRegionTable regions;
    regions.Parse(data, size);
    if (!regions.IsValid())
        return std::nullopt;
    uint64_t end = 0;
    // The sum is 64-bit so that it cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010, which is
    // refused below, and not 0x10. Regions at 0x100 (length 0x200) and 0x400 (length 0x80) give
    // 0x480.
    for (unsigned i = 0; i < ImageRegionTable::kRegionCount; ++i)
        if (regions.IsInUse(i))
            end = std::max<uint64_t>(end, uint64_t(regions.GetStart(i)) + regions.GetLength(i));
    if (end > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(end);
}

bool COsImage::Load(const std::string& path)
{
    if (path.empty()) {
        const auto embedded = resources::OsImage();
        m_data = embedded.data();
        m_size = static_cast<uint32_t>(embedded.size());
        m_source = "embedded";
        return Check();
    }
    // Set before the file is opened, so a failed Load can still name its source.
    m_source = path;
    if (!m_file.Open(path)) {
        m_error = "ERROR: " + m_file.Error();
        return false;
    }
    m_data = m_file.Data();
    m_size = m_file.Size();
    // A truncated file fails the table's check; a longer one carries bytes nothing would look at.
    const std::optional<uint32_t> declared = DeclaredImageSize(m_data, m_size);
    // Without a declared size there is nothing to compare, and Check decides alone.
    if (declared && *declared != m_size) {
        m_error = kTableError;
        return false;
    }
    return Check();
}

bool COsImage::Check()
{
    CStatusText status;
    const std::optional<ImageVersion> version = ValidateOsImage(m_data, m_size, &status);
    if (!version) {
        m_error = status.status;
        return false;
    }
    m_version = *version;
    return true;
}

const std::string& COsImage::Sha256()
{
    // An empty string means not computed yet; without data it stays empty.
    if (m_sha256.empty() && m_data)
        m_sha256 = Sha256Hex(m_data, m_size);
    return m_sha256;
}
