/* The stand-in USB driver's own declarations: its devices, its state and the functions its files share.
 *
 * Two kinds of device objects share the dispatch routines: one unit per instrument position (a
 * root-enumerated PnP device, attached above the PnP manager's device), and the control device through
 * which the bridge serves the units. The first field of each device extension says which one it is.
 *
 * Locking: one spin lock (StandIn.lock) guards the lists of requests, the units' open state and their
 * interrupt records. A unit's mutex (passive level) guards what needs system calls: its registered event
 * and its device interfaces. The mutex is always taken before the spin lock, never inside it.
 */
#ifndef VELMAR_STANDIN_DRIVER_H
#define VELMAR_STANDIN_DRIVER_H

#include <ntifs.h>

#include "../StandInProtocol.h"

#define STANDIN_MAX_UNITS 16
#define STANDIN_MAX_CLASSES 4
#define STANDIN_MAX_RECORDS 1024
#define STANDIN_RECORD_SIZE 16
#define STANDIN_POOL_TAG 0x6e696453u /* "Sdin" in memory */

/* The requests the unit devices serve themselves. */
#define IOCTL_REGISTER_EVENT 0x00222000u
#define IOCTL_UNREGISTER_EVENT 0x00222004u
#define IOCTL_READ_INTERRUPT 0x0022200Cu

typedef enum STANDIN_DEVICE_KIND { STANDIN_DEVICE_UNIT = 1, STANDIN_DEVICE_CONTROL = 2 } STANDIN_DEVICE_KIND;

/* The one open a unit allows at a time. */
typedef enum STANDIN_OPEN_STATE {
    STANDIN_OPEN_NONE,       /* no handle */
    STANDIN_OPEN_CONNECTING, /* the create waits for the bridge's answer */
    STANDIN_OPEN_READY,      /* open: requests go to the bridge */
    STANDIN_OPEN_DEAD        /* the instrument left while open: every request fails until the close */
} STANDIN_OPEN_STATE;

typedef struct STANDIN_INTERFACE
{
    GUID classGuid;
    UNICODE_STRING link; /* from IoRegisterDeviceInterface */
    BOOLEAN on;
} STANDIN_INTERFACE;

typedef struct STANDIN_UNIT
{
    STANDIN_DEVICE_KIND kind;
    ULONG index;
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    BOOLEAN started;

    /* Guarded by the spin lock. */
    BOOLEAN present;
    STANDIN_OPEN_STATE openState;
    ULONG openId; /* the open's number, also kept in its file object's FsContext */
    UCHAR records[STANDIN_MAX_RECORDS][STANDIN_RECORD_SIZE];
    ULONG recordHead;
    ULONG recordCount;

    /* Guarded by the mutex. */
    KMUTEX mutex;
    HANDLE event;       /* this driver's own handle to the registered event, or NULL */
    ULONG64 eventValue; /* the handle value the program registered */
    STANDIN_INTERFACE interfaces[STANDIN_MAX_CLASSES];
    ULONG interfaceCount;
} STANDIN_UNIT;

typedef struct STANDIN_CONTROL_DEVICE_EXTENSION
{
    STANDIN_DEVICE_KIND kind;
} STANDIN_CONTROL_DEVICE_EXTENSION;

typedef struct STANDIN_STATE
{
    KSPIN_LOCK lock;
    PDEVICE_OBJECT control;
    STANDIN_UNIT* units[STANDIN_MAX_UNITS]; /* by index, in the order of AddDevice */
    ULONG unitCount;
    PFILE_OBJECT bridge; /* the bridge's open of the control device, or NULL */
    LIST_ENTRY outgoing; /* STANDIN_MESSAGE: not yet taken by the bridge */
    LIST_ENTRY waiting;  /* STANDIN_PENDING: programs' requests not yet answered */
    LIST_ENTRY takers;   /* the bridge's IOCTL_STANDIN_NEXT requests, pending */
    ULONG lastId;
    ULONG lastOpen;
} STANDIN_STATE;

extern STANDIN_STATE StandIn;

/* A file object's FsContext: the open's number, or a refused open's status with this tag. Wine returns the
 * handle of a create before the create completes and whatever its status, so a refused open's handle
 * exists there, and every request on it fails with the status of the refusal. */
#define STANDIN_REFUSED_TAG ((ULONG_PTR)1 << 32)

static inline void StandInRefuse(PFILE_OBJECT file, NTSTATUS status)
{
    file->FsContext = (PVOID)(STANDIN_REFUSED_TAG | (ULONG)status);
}

static inline BOOLEAN StandInRefused(PFILE_OBJECT file, NTSTATUS* status)
{
    ULONG_PTR context = (ULONG_PTR)file->FsContext;
    if (!(context & STANDIN_REFUSED_TAG))
        return FALSE;
    *status = (NTSTATUS)(ULONG)context;
    return TRUE;
}

/* The unit's mutex (passive level). */
static inline void StandInLockUnit(STANDIN_UNIT* unit)
{
    KeWaitForSingleObject(&unit->mutex, Executive, KernelMode, FALSE, NULL);
}

static inline void StandInUnlockUnit(STANDIN_UNIT* unit)
{
    KeReleaseMutex(&unit->mutex, FALSE);
}

/* DriverEntry.c */
NTSTATUS StandInFinish(PIRP irp, NTSTATUS status, ULONG_PTR information);

/* Pnp.c */
NTSTATUS NTAPI StandInAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
NTSTATUS StandInDispatchPnp(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInDispatchPower(STANDIN_UNIT* unit, PIRP irp);
ULONG StandInStartedUnits(void);

/* Requests.c: the requests relayed to the bridge. */
NTSTATUS StandInRelay(STANDIN_UNIT* unit, PIRP irp, ULONG kind, ULONG code, ULONG length, const void* input,
                      ULONG inputLength);
void StandInNotify(STANDIN_UNIT* unit, ULONG kind, ULONG open, ULONG code);
void StandInFailOpen(STANDIN_UNIT* unit, ULONG open, NTSTATUS status);
NTSTATUS StandInTakeNext(PIRP irp);
NTSTATUS StandInAnswer(const STANDIN_REPLY* reply, const UCHAR* data, ULONG dataLength);
void StandInDropBridgeQueues(void);
NTSTATUS StandInReplyStatus(ULONG status);

/* Bridge.c: the control device. */
NTSTATUS StandInControlCreate(PIRP irp);
NTSTATUS StandInControlClose(PIRP irp);
NTSTATUS StandInControlRequest(PIRP irp);

/* UnitIo.c: the unit devices as programs see them. */
NTSTATUS StandInUnitCreate(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInUnitClose(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInUnitRead(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInUnitWrite(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInUnitControl(STANDIN_UNIT* unit, PIRP irp);
NTSTATUS StandInCheckOpen(STANDIN_UNIT* unit, PFILE_OBJECT file);

/* UnitEvents.c: the registered event and the interrupt records. */
NTSTATUS StandInRegisterEvent(STANDIN_UNIT* unit, const void* input, ULONG inputLength);
NTSTATUS StandInUnregisterEvent(STANDIN_UNIT* unit, const void* input, ULONG inputLength);
void StandInDropEvent(STANDIN_UNIT* unit);
void StandInQueueRecord(STANDIN_UNIT* unit, const UCHAR* record);
BOOLEAN StandInTakeRecord(STANDIN_UNIT* unit, UCHAR* record);

/* UnitPresence.c: an instrument arriving at a unit and leaving it. */
NTSTATUS StandInArrive(STANDIN_UNIT* unit, const GUID* classGuid);
void StandInLeave(STANDIN_UNIT* unit);
void StandInForgetInterfaces(STANDIN_UNIT* unit);
STANDIN_UNIT* StandInUnitAt(ULONG index);

#endif
