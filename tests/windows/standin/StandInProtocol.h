/* The stand-in USB driver's private interface with its bridge (tests only).
 *
 * The stand-in is a kernel-mode driver that serves instruments the way the maker's driver does: one root
 * device ("unit") per instrument position, whose device interface is switched on while an instrument is
 * there. It owns what the kernel must own (the opens, the pending requests, the registered events and
 * the queued interrupt records) and hands every transfer to a user-mode bridge, which reaches the
 * simulated instrument and answers. The bridge opens the driver's control device and
 *   - asks for the next request with IOCTL_STANDIN_NEXT (held pending until one is queued),
 *   - answers each one with IOCTL_STANDIN_COMPLETE,
 *   - says when a unit's instrument arrives or leaves (IOCTL_STANDIN_PRESENCE),
 *   - queues interrupt records for a unit (IOCTL_STANDIN_INTERRUPT).
 * Every number is little-endian; the records have no padding. C, so that the driver can use it.
 */
#ifndef VELMAR_STANDIN_PROTOCOL_H
#define VELMAR_STANDIN_PROTOCOL_H

#include <stdint.h>

/* The control device: "\\.\VelmarStandIn" from user mode. */
#define STANDIN_CONTROL_DEVICE L"\\Device\\VelmarStandIn"
#define STANDIN_CONTROL_LINK L"\\DosDevices\\VelmarStandIn"
#define STANDIN_CONTROL_PATH "\\\\.\\VelmarStandIn"

/* Hardware id of the units (root-enumerated: ROOT\VELMARSTANDIN\0000, 0001, ...). */
#define STANDIN_HARDWARE_ID "root\\velmarstandin"

/* Requests of the bridge on the control device: device type 0x22, buffered, any access. */
#define STANDIN_CODE(function) ((0x22u << 16) | ((uint32_t)(function) << 2))
#define IOCTL_STANDIN_NEXT STANDIN_CODE(0x900)      /* out: STANDIN_REQUEST and its input bytes */
#define IOCTL_STANDIN_COMPLETE STANDIN_CODE(0x901)  /* in: STANDIN_REPLY and its data bytes */
#define IOCTL_STANDIN_PRESENCE STANDIN_CODE(0x902)  /* in: STANDIN_PRESENCE */
#define IOCTL_STANDIN_INTERRUPT STANDIN_CODE(0x903) /* in: STANDIN_INTERRUPT */
#define IOCTL_STANDIN_UNITS STANDIN_CODE(0x904)     /* out: uint32_t, the number of units started */

/* The largest request or reply: a header and one transfer of up to 64 KiB. */
#define STANDIN_MAX_DATA 65536u
#define STANDIN_MAX_MESSAGE (STANDIN_MAX_DATA + 32u)

/* What the driver asks of the bridge. */
enum {
    STANDIN_OPEN = 1,    /* a program opens the unit: the bridge opens its instrument, then answers */
    STANDIN_CLOSE = 2,   /* that program's handle is closed: the bridge closes the instrument; no answer */
    STANDIN_READ = 3,    /* a bulk read of up to `length` bytes */
    STANDIN_WRITE = 4,   /* a bulk write of the input bytes */
    STANDIN_CONTROL = 5, /* device request `code` with the input bytes and an output buffer of `length` */
    STANDIN_CANCEL = 6   /* the program cancelled request `code` (an id) of that open; no answer */
};

typedef struct STANDIN_REQUEST
{
    uint32_t id;          /* not 0; unique among the requests not yet answered */
    uint32_t kind;        /* STANDIN_OPEN ... */
    uint32_t unit;        /* the unit, from 0 */
    uint32_t open;        /* which open of the unit (counts up from 1 with every open of the driver) */
    uint32_t code;        /* STANDIN_CONTROL: the request's code; STANDIN_CANCEL: the id cancelled */
    uint32_t length;      /* STANDIN_READ: bytes asked for; STANDIN_CONTROL: the output buffer's size */
    uint32_t inputLength; /* bytes following this header (STANDIN_WRITE, STANDIN_CONTROL) */
    uint32_t reserved;
} STANDIN_REQUEST;

/* How a request ended, as the bridge says it; the driver turns it into the status the program sees. */
enum {
    STANDIN_OK = 0,
    STANDIN_CANCELLED = 1,   /* ERROR_OPERATION_ABORTED */
    STANDIN_GONE = 2,        /* the instrument left: ERROR_DEVICE_NOT_CONNECTED */
    STANDIN_TIMED_OUT = 3,   /* ERROR_SEM_TIMEOUT */
    STANDIN_STALLED = 4,     /* the instrument refused: ERROR_GEN_FAILURE */
    STANDIN_INVALID = 5,     /* ERROR_INVALID_PARAMETER */
    STANDIN_UNSUPPORTED = 6, /* ERROR_INVALID_FUNCTION */
    STANDIN_BUSY = 7,        /* open elsewhere: ERROR_ACCESS_DENIED */
    STANDIN_FAILED = 8       /* anything else: ERROR_GEN_FAILURE */
};

typedef struct STANDIN_REPLY
{
    uint32_t id;     /* the request's id */
    uint32_t status; /* STANDIN_OK ... */
    uint32_t length; /* STANDIN_READ, STANDIN_CONTROL: data bytes following; STANDIN_WRITE: bytes written */
    uint32_t reserved;
} STANDIN_REPLY;

typedef struct STANDIN_PRESENCE
{
    uint32_t unit;
    uint32_t present;           /* 1: arrived, its interface switched on; 0: left */
    uint8_t interfaceClass[16]; /* arrival: the GUID of the interface class, in GUID's memory layout */
} STANDIN_PRESENCE;

typedef struct STANDIN_INTERRUPT
{
    uint32_t unit;
    uint8_t record[16];
} STANDIN_INTERRUPT;

#endif
