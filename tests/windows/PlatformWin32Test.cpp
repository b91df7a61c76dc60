// The Windows platform layer on the system's own objects: overlapped I/O and the I/O completion port on a
// named pipe, the records' generations, the hidden message window, the executable's resources, error
// texts, keep-awake, SHA-256, the state folder, mapped files and the USB/IP client's Winsock helpers.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceRegistry.h"
#include "platform/IoRecord.h"
#include "platform/KeepAwake.h"
#include "platform/MessageSink.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"
#include "platform/StateFolder.h"
#include "platform/SystemDevices.h"
#include "platform/SystemError.h"
#include "platform/usb/LibUsbError.h"
#include "platform/usb/UsbIpSocket.h"
#include "platform/win32/Win32Error.h"
#include "resources/Embedded.h"
#include "tests/support/EventLoop.h"
#include "usb/UsbResult.h"

namespace {

using namespace platform;

// A named pipe whose server end the test holds; the client end is opened as a device path would be.
class CPipe
{
public:
    CPipe()
        : m_name("\\\\.\\pipe\\velmar-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++m_count))
    {
        m_server = CreateNamedPipeA(m_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                    65536, 0, nullptr);
    }
    ~CPipe()
    {
        if (m_server != INVALID_HANDLE_VALUE)
            CloseHandle(m_server);
    }
    const std::string& kName() const { return m_name; }
    bool Send(const std::string& bytes)
    {
        ConnectNamedPipe(m_server, nullptr);  // the client is there already: returns at once
        DWORD written = 0;
        return WriteFile(m_server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    std::string Receive(std::size_t size)
    {
        ConnectNamedPipe(m_server, nullptr);
        std::string bytes(size, '\0');
        DWORD got = 0;
        if (!ReadFile(m_server, bytes.data(), static_cast<DWORD>(size), &got, nullptr))
            return {};
        bytes.resize(got);
        return bytes;
    }

private:
    static inline int m_count = 0;
    std::string m_name;
    HANDLE m_server = INVALID_HANDLE_VALUE;
};

// Waits on the port from a thread of its own, as the USB manager's completion thread does.
class CCompletions
{
public:
    explicit CCompletions(CCompletionPort& port)
        : m_port(port), m_thread([this] {
              Completion c;
              while (m_port.Wait(c)) {
                  std::lock_guard lock(m_mutex);
                  m_taken.push_back(c);
              }
          })
    {
    }
    ~CCompletions()
    {
        m_port.Stop();
        m_thread.join();
    }
    // The completions taken so far, once there are `count` (at most 5 s).
    std::vector<Completion> Await(std::size_t count)
    {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (m_taken.size() >= count)
                    return m_taken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

private:
    CCompletionPort& m_port;
    std::mutex m_mutex;
    std::vector<Completion> m_taken;
    std::thread m_thread;
};

// A pipe's client end as the device file, and a completion port whose completions a thread takes. The
// records outlive the file: its end waits for what is outstanding on them.
class SystemDeviceFile : public testing::Test
{
protected:
    // Opens the pipe as a system device file associated with the port under `key`.
    void OpenAssociated(std::uintptr_t key)
    {
        ASSERT_EQ(OpenSystemDevice(m_pipe.kName(), m_file), 0);
        ASSERT_EQ(m_file->Associate(m_port, key), 0);
    }

    CPipe m_pipe;
    CIoRecord m_read, write;
    std::unique_ptr<CDeviceFile> m_file;
    CCompletionPort m_port;
    CCompletions m_completions{m_port};
};

TEST_F(SystemDeviceFile, OverlappedReadsAndWritesCompleteThroughTheSystemsPort)
{
    ASSERT_EQ(CDeviceRegistry::Instance().Open(m_pipe.kName(), m_file), 0);
    ASSERT_NE(m_port.NativeHandle(), nullptr);
    ASSERT_EQ(m_file->Associate(m_port, 7), 0);

    std::uint8_t buffer[64] = {};
    ASSERT_EQ(m_file->Read(buffer, sizeof buffer, m_read), 0);
    EXPECT_TRUE(m_read.IsPending());
    ASSERT_TRUE(m_pipe.Send("frame"));
    std::vector<Completion> taken = m_completions.Await(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].key, 7u);
    EXPECT_EQ(taken[0].record, &m_read);
    EXPECT_EQ(taken[0].generation, m_read.Generation());
    std::size_t bytes = 0;
    int error = -1;
    EXPECT_TRUE(m_read.GetResult(bytes, error, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), bytes), "frame");

    const std::uint8_t out[] = {'r', 'e', 'p', 'l', 'y'};
    ASSERT_EQ(m_file->Write(out, sizeof out, write), 0);
    EXPECT_EQ(m_pipe.Receive(sizeof out), "reply");
    taken = m_completions.Await(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].record, &write);
    EXPECT_TRUE(write.GetResult(bytes, error, true));
    EXPECT_EQ(bytes, sizeof out);
}

TEST_F(SystemDeviceFile, ACancelledReadEndsCancelledAndALaterOneIsToldApart)
{
    ASSERT_NO_FATAL_FAILURE(OpenAssociated(3));
    std::uint8_t buffer[16];
    ASSERT_EQ(m_file->Read(buffer, sizeof buffer, m_read), 0);
    const std::uint64_t cancelled = m_read.Generation();
    m_file->CancelIo();
    std::vector<Completion> taken = m_completions.Await(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].generation, cancelled);
    std::size_t bytes = 0;
    int error = 0;
    EXPECT_FALSE(m_read.GetResult(bytes, error, true));
    EXPECT_EQ(error, ECANCELED);

    ASSERT_EQ(m_file->Read(buffer, sizeof buffer, m_read), 0);
    EXPECT_GT(m_read.Generation(), cancelled);
    ASSERT_TRUE(m_pipe.Send("x"));
    taken = m_completions.Await(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].generation, m_read.Generation());
}

// A slot's reads and writes start on the GUI thread and on the completion thread: cancelling reaches them
// whichever thread started them, all of them or one record alone (the others stay outstanding).
TEST_F(SystemDeviceFile, CancellingReachesWhatAnotherThreadStarted)
{
    ASSERT_NO_FATAL_FAILURE(OpenAssociated(5));
    CIoRecord& first = m_read;
    CIoRecord& second = write;
    std::uint8_t one[16], two[16];
    // The starting thread lives on meanwhile (a thread's end takes what it started with it).
    std::promise<void> started, done;
    std::thread starter([&] {
        EXPECT_EQ(m_file->Read(one, sizeof one, first), 0);
        EXPECT_EQ(m_file->Read(two, sizeof two, second), 0);
        started.set_value();
        done.get_future().wait();
    });
    struct Ending
    {
        std::promise<void>& done;
        std::thread& starter;
        ~Ending()
        {
            done.set_value();
            starter.join();
        }
    } ending{done, starter};
    started.get_future().wait();
    ASSERT_TRUE(first.IsPending());
    ASSERT_TRUE(second.IsPending());

    EXPECT_TRUE(m_file->Cancel(first));
    std::vector<Completion> taken = m_completions.Await(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].record, &first);
    std::size_t bytes = 0;
    int error = 0;
    EXPECT_FALSE(first.GetResult(bytes, error, true));
    EXPECT_EQ(error, ECANCELED);
    EXPECT_TRUE(second.IsPending());

    m_file->CancelIo();
    taken = m_completions.Await(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].record, &second);
    EXPECT_FALSE(second.GetResult(bytes, error, true));
    EXPECT_EQ(error, ECANCELED);
}

TEST_F(SystemDeviceFile, ClosingWaitsForWhatIsOutstanding)
{
    ASSERT_EQ(OpenSystemDevice(m_pipe.kName(), m_file), 0);
    std::uint8_t buffer[16];
    ASSERT_EQ(m_file->Read(buffer, sizeof buffer, m_read), 0);
    m_file.reset();  // cancels the read and waits for it
    EXPECT_FALSE(m_read.IsPending());
}

TEST(SystemDevices, UnknownPathsAndClassesGiveNothing)
{
    std::unique_ptr<CDeviceFile> file;
    EXPECT_EQ(OpenSystemDevice("\\\\.\\velmar-no-such-device", file), ENOENT);
    EXPECT_EQ(CDeviceRegistry::Instance().Open("\\\\.\\pipe\\velmar-no-such-pipe", file), ENOENT);
    // An unknown class and a malformed one both give an empty list and add nothing to `failures`,
    // so a caller can't tell them from a class without devices.
    std::vector<int> failures;
    EXPECT_TRUE(ListSystemInterfaces("{CB3ED981-6125-4047-BC2A-292E370CC89A}", failures).empty());
    EXPECT_TRUE(ListSystemInterfaces("not a class", failures).empty());
    EXPECT_TRUE(failures.empty());
}

TEST(SystemDevices, AWinUsbDeviceHeldByAnotherProgramIsBusyNotForbidden)
{
    // Busy is what the USB layer reports as "Device already opened by another application"; Windows has
    // no device-node permissions to ask the user to mend.
    EXPECT_EQ(platform::usb::ErrnoOfLibUsbError(LIBUSB_ERROR_ACCESS), EBUSY);
}

TEST(SystemDevices, AnEventTravelsInTheWidthOfTheSystemsHandles)
{
    // A 64-bit program on 64-bit Windows: 8 bytes (a 32-bit one would ask IsWow64Process).
    EXPECT_EQ(SystemHandleWidth(), sizeof(void*));
}

TEST(CompletionPort, InProcessCompletionsArePostedToTheSystemsPort)
{
    // A device of an in-process driver completes its record itself (CDeviceFile::Finish).
    class CInProcessDevice : public CDeviceFile
    {
    public:
        int Read(std::uint8_t*, std::size_t, CIoRecord& record) override
        {
            // Finish runs before Read returns, so the completion may already be taken by the other
            // thread when the caller gets its 0. Error 0 and 18 bytes are what GetResult yields at
            // the end; the buffer itself is not filled.
            record.Begin();
            Finish(record, 0, 18);
            return 0;
        }
        int Write(const std::uint8_t*, std::size_t, CIoRecord&) override { return EIO; }
        int Control(std::uint32_t, const void*, std::size_t, void*, std::size_t, std::size_t&) override
        {
            return ENOTTY;
        }
        void CancelIo() override {}
    } device;
    CCompletionPort port;
    ASSERT_EQ(device.Associate(port, 5), 0);
    CCompletions completions(port);
    CIoRecord record;
    std::uint8_t buffer[18];
    ASSERT_EQ(device.Read(buffer, sizeof buffer, record), 0);
    const std::vector<Completion> taken = completions.Await(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].key, 5u);
    EXPECT_EQ(taken[0].generation, record.Generation());
    std::size_t bytes = 0;
    int error = 0;
    EXPECT_TRUE(record.GetResult(bytes, error, false));
    EXPECT_EQ(bytes, 18u);
}

TEST(MessageSink, IsTheHiddenUsbEventWindowAndTakesTheSystemsMessages)
{
    // Declared before the sink because the sink's handler writes to it by reference.
    std::vector<std::pair<SinkMessage, std::uintptr_t>> seen;
    CMessageSink sink([&](SinkMessage m, std::uintptr_t p) { seen.emplace_back(m, p); });
    // "NULL" is the window's title as text, not a null pointer, which would match a window of that
    // class with whatever title.
    HWND window = FindWindowA("USBEventWindow", "NULL");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    // Posted messages go to the queue of the thread that created the window. It has to be this
    // one, as PumpUntil turns the loop here.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    // What the system sends, and the read renewal (WM_USER + 1), arrive as their sink messages.
    PostMessageA(window, WM_POWERBROADCAST, 4, 0);
    // Posted messages of one thread to one window keep their order, so the checks below can go by
    // index. The wParam is what reaches the handler as its second argument: 4 and 3 are compared,
    // while for the device change just the kind is.
    PostMessageA(window, WM_DEVICECHANGE, 7, 0);
    PostMessageA(window, WM_USER + 1, 3, 0);
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[0], std::make_pair(SinkMessage::PowerBroadcast, std::uintptr_t{4}));
    EXPECT_EQ(seen[1].first, SinkMessage::DeviceChange);
    EXPECT_EQ(seen[2], std::make_pair(SinkMessage::RearmRead, std::uintptr_t{3}));
}

TEST(Resources, TheOsImageAndTheIconAreTheExecutablesResources)
{
    HRSRC image = FindResourceA(nullptr, MAKEINTRESOURCEA(101), "BIN");
    ASSERT_NE(image, nullptr);
    // 12582912 is 12 * 1024 * 1024, so 12 MiB. The same size is expected from the system's call,
    // the resource table and OsImage, so a new image of another size has to be changed in all
    // three checks.
    EXPECT_EQ(SizeofResource(nullptr, image), 12582912u);
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), "APPICON"), nullptr);
    EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)), nullptr);  // the manifest

    const ResourceData found = resources::Table().Find(resources::kImageType, resources::kImageId);
    EXPECT_EQ(found.status, ResourceStatus::Found);
    EXPECT_EQ(found.size, 12582912u);
    EXPECT_EQ(resources::OsImage().size(), 12582912u);
    EXPECT_EQ(resources::Table().Find(resources::kIconType, resources::kIconName).status,
              ResourceStatus::Found);
    EXPECT_EQ(resources::Logo().size(), 22794u);
    // An assertion, because the next line reads five bytes from the start of the layout.
    ASSERT_GT(resources::Layout().size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resources::Layout().data()), 5), "<?xml");
    // The type exists and the id does not: the table answers with a status.
    EXPECT_EQ(resources::Table().Find("BIN", 102).status, ResourceStatus::NotFound);
}

TEST(SystemErrorText, IsTheSystemsMessageForTheWin32Error)
{
    // The errno value is turned into a Win32 error and the system's text for that is returned.
    // Zero and a number without a counterpart give an empty string.
    EXPECT_EQ(SystemErrorText(EACCES), win32::Win32ErrorText(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SystemErrorText(ENODEV).empty());
    EXPECT_EQ(SystemErrorText(0), "");
    EXPECT_EQ(SystemErrorText(99999), "");
    EXPECT_EQ(win32::ErrnoFromWin32(ERROR_OPERATION_ABORTED), ECANCELED);
    // A sharing violation becomes EACCES, whose text above is that of access denied; after the
    // conversion the two read the same.
    EXPECT_EQ(win32::ErrnoFromWin32(ERROR_SHARING_VIOLATION), EACCES);
    const std::string text = win32::Win32ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    // The system's messages normally end in a line break, which must be gone from the text.
    EXPECT_NE(text.back(), '\n');
}

// A Win32 error without an errno value of its own reaches the text the user reads with its own code, not
// as a general failure; result 35 has no text of its own on Windows.
TEST(SystemErrorText, AWin32ErrorKeepsItsOwnCauseToTheUsersText)
{
    for (const DWORD code : {DWORD{ERROR_NOT_READY}, DWORD{ERROR_WRITE_PROTECT}, DWORD{ERROR_BAD_COMMAND}}) {
        SCOPED_TRACE(code);
        const int carried = win32::ErrnoFromWin32(code);
        EXPECT_EQ(win32::Win32FromErrno(carried), code);
        ASSERT_FALSE(win32::Win32ErrorText(code).empty());
        EXPECT_EQ(SystemErrorText(static_cast<unsigned>(carried)), win32::Win32ErrorText(code));
        EXPECT_EQ(
            Ondel::USB::ResultText({Ondel::USB::RESULT_OPEN_FAILED, static_cast<std::uint32_t>(carried)}),
            "Unable to open device: " + win32::Win32ErrorText(code));
    }
    EXPECT_EQ(Ondel::USB::ResultText({Ondel::USB::RESULT_NOT_PERMITTED, EPERM}), "Unknown result");
}

TEST(KeepAwake, AsksTheSystemAndLetsGo)
{
    // The two functions count in opposite senses: sleep not allowed means inhibited. The test ends
    // with sleep allowed, so the rest of the run does not keep the machine awake.
    SetSleepAllowed(false);
    EXPECT_TRUE(IsSleepInhibited());
    SetSleepAllowed(true);
    EXPECT_FALSE(IsSleepInhibited());
}

TEST(Sha256, FromTheSystemsCryptography)
{
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // No data is valid input: a null pointer with length 0 gives the digest of the empty message.
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StateFolder, IsUnderTheLocalApplicationData)
{
    const std::filesystem::path folder = StateFolder();
    EXPECT_EQ(folder.filename(), "velmar-update");
    EXPECT_TRUE(folder.is_absolute());
}

TEST(RegularFile, AppendsLinesEndsATornOneAndRefusesAFolder)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string file = (dir / "velmar-regular.txt").string();
    std::filesystem::remove(file);
    std::string text;
    std::string error;
    EXPECT_EQ(ReadRegularFile(file, text, error), ReadResult::Missing);
    std::ofstream(file, std::ios::binary) << "torn";
    ASSERT_TRUE(AppendLineToRegularFile(file, "one\n", error)) << error;
    ASSERT_TRUE(AppendLineToRegularFile(file, "two\n", error)) << error;
    ASSERT_EQ(ReadRegularFile(file, text, error), ReadResult::Read) << error;
    EXPECT_EQ(text, "torn\none\ntwo\n");
    text.clear();
    EXPECT_EQ(ReadRegularFile(file, text, error,
                              [] {
                                  ReadLimits limits;
                                  limits.maxSize = 4;
                                  return limits;
                              }()),
              ReadResult::TooLarge);
    EXPECT_FALSE(AppendLineToRegularFile(dir.string(), "x\n", error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
    std::filesystem::remove(file);
}
// A loopback listener on a port of the system's choosing, with Winsock started for the test.
struct LoopbackListener
{
    LoopbackListener()
    {
        WSADATA winsock{};
        started = WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 && listen(socket, 1) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        Close();
        if (started)
            WSACleanup();
    }
    void Close()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        socket = INVALID_SOCKET;
    }
    bool started = false;
    SOCKET socket = INVALID_SOCKET;
    std::uint16_t port = 0;
};

TEST(UsbIpSocket, ConnectsToLoopbackMovesBytesAndTellsARefusal)
{
    using namespace platform::usb::usbip;
    LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    const std::uint16_t port = listener.port;

    // The system completes the connection from the listener's queue, so connecting and then
    // accepting on one thread does not deadlock.
    const int client = ConnectTo("127.0.0.1", port, DeadlineIn(std::chrono::seconds(5)));
    ASSERT_GE(client, 0);
    SOCKET server = accept(listener.socket, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
    std::vector<std::uint8_t> big(1 << 20);
    // The pattern runs through all 256 byte values before it repeats: i = 36 gives 252, i = 37
    // gives 259 - 256 = 3. Lost or displaced bytes therefore show in the comparison, unless the
    // shift is a multiple of 256.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread echo([&] {
        std::vector<char> chunk(65536);
        std::size_t moved = 0;
        while (moved < big.size()) {
            const int n = recv(server, chunk.data(), static_cast<int>(chunk.size()), 0);
            if (n <= 0)
                break;
            send(server, chunk.data(), n, 0);
            moved += static_cast<std::size_t>(n);
        }
    });
    std::vector<std::uint8_t> back(big.size());
    // Reading runs beside sending because 1 MiB may be more than the socket buffers hold. If
    // nobody took the echo, the echo's send would block, it would stop receiving, and SendAll
    // would stall until its deadline.
    std::thread reader([&] { EXPECT_TRUE(RecvAll(client, back.data(), back.size())); });
    EXPECT_TRUE(SendAll(client, big.data(), big.size(), DeadlineIn(std::chrono::seconds(10))));
    reader.join();
    echo.join();
    EXPECT_EQ(back, big);
    ShutdownSocket(client);
    CloseSocket(client);
    closesocket(server);
    listener.Close();

    // With the listener closed nothing accepts on that port. The helper reports the refusal
    // through errno, in the same terms as on other systems, and not just as a Winsock code.
    EXPECT_EQ(ConnectTo("127.0.0.1", port, DeadlineIn(std::chrono::seconds(5))), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// The URB receiver waits on its socket without a deadline; closing the device shuts the socket down from
// another thread, and that must end the wait whatever the peer does (here: it neither sends nor closes).
TEST(UsbIpSocket, AShutdownEndsAWaitingReceiveWithoutThePeer)
{
    using namespace platform::usb::usbip;
    LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    for (const auto pause : {std::chrono::milliseconds(100), std::chrono::milliseconds(0)}) {
        // With a pause the receiver is already waiting when the shutdown comes; without, it may not be yet.
        const int client = ConnectTo("127.0.0.1", listener.port, DeadlineIn(std::chrono::seconds(5)));
        ASSERT_GE(client, 0);
        SOCKET server = accept(listener.socket, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
        std::promise<bool> received;
        std::future<bool> result = received.get_future();
        std::thread receiver([&] {
            std::uint8_t header[48];
            // The peer sends nothing, so the 48 bytes can't arrive and false is the one right
            // answer.
            received.set_value(RecvAll(client, header, sizeof header));
        });
        std::this_thread::sleep_for(pause);
        ShutdownSocket(client);
        // Waiting on the future with a limit turns a receive that does not end into a failed
        // check; a join at this point would hang the test instead.
        const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "pause " << pause.count() << " ms";
        closesocket(server);  // also lets a receiver that only the peer can wake go, so that the test ends
        receiver.join();
        EXPECT_FALSE(result.get());
        // Closed after the join, since the receiver uses the socket until then. Each round
        // connects anew, as a socket that has been shut down can't be used again.
        CloseSocket(client);
    }
}
}  // namespace
