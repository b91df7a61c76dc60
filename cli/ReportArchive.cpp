#include "cli/ReportArchive.h"

#include <algorithm>
#include <system_error>

#include <minizip/zip.h>
#ifdef _WIN32
#include <minizip/iowin32.h>
#endif

#include "platform/SystemSurvey.h"

namespace {

zipFile OpenZip(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Wide paths: a user's folder may have any name.
    zlib_filefunc64_def functions;
    fill_win32_filefunc64W(&functions);
    return zipOpen2_64(path.wstring().c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
#else
    return zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
#endif
}

zip_fileinfo FileInfo(std::time_t when)
{
    zip_fileinfo info{};
    const std::tm local = platform::LocalCalendar(when);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return info;
}

bool AddMember(zipFile zip, const ArchiveMember& member, const zip_fileinfo& info)
{
    const bool large = member.bytes.size() >= 0xFFFFFFFFu;
    if (zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, large ? 1 : 0) != ZIP_OK)
        return false;
    std::size_t done = 0;
    while (done < member.bytes.size()) {
        const unsigned chunk =
            static_cast<unsigned>(std::min<std::size_t>(member.bytes.size() - done, 1u << 20));
        if (zipWriteInFileInZip(zip, member.bytes.data() + done, chunk) != ZIP_OK) {
            zipCloseFileInZip(zip);
            return false;
        }
        done += chunk;
    }
    return zipCloseFileInZip(zip) == ZIP_OK;
}

}  // namespace

bool WriteZipArchive(const std::filesystem::path& target, const std::vector<ArchiveMember>& members,
                     std::time_t when, std::string& error)
{
    std::filesystem::path partial = target;
    partial += ".partial";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    zipFile zip = OpenZip(partial);
    if (zip == nullptr) {
        error = partial.string() + ": cannot be created";
        return false;
    }
    const zip_fileinfo info = FileInfo(when);
    for (const ArchiveMember& member : members)
        if (!AddMember(zip, member, info)) {
            zipClose(zip, nullptr);
            std::filesystem::remove(partial, ignored);
            error = partial.string() + ": " + member.name + " could not be written (a full disk?)";
            return false;
        }
    if (zipClose(zip, nullptr) != ZIP_OK) {
        std::filesystem::remove(partial, ignored);
        error = partial.string() + ": could not be finished (a full disk?)";
        return false;
    }
    std::error_code renamed;
    std::filesystem::rename(partial, target, renamed);
    if (renamed) {
        std::filesystem::remove(partial, ignored);
        error = target.string() + ": " + renamed.message();
        return false;
    }
    return true;
}
