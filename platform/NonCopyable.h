#pragma once
// The base of an object that owns a system resource and is known to the system by its address (a port
// that threads wait on, a record that a device completes, a subscription): it is neither copied nor moved.
namespace platform {

class CNonCopyable
{
public:
    CNonCopyable(const CNonCopyable&) = delete;
    CNonCopyable& operator=(const CNonCopyable&) = delete;

protected:
    CNonCopyable() = default;
    ~CNonCopyable() = default;
};

}  // namespace platform
