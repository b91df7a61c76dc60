/* The control device: the bridge's channel. One open at a time; its requests take the programs' requests,
 * answer them, and say where instruments arrive and leave. When the bridge's handle closes, every
 * instrument counts as gone. */
#include "StandInDriver.h"

/* The file object is the bridge's identity: it is stored here, and later requests and the close
   are compared with it. The test and the store share one hold of the lock, so of two opens at the
   same time one gets STATUS_ACCESS_DENIED. */
NTSTATUS StandInControlCreate(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (StandIn.bridge)
        status = STATUS_ACCESS_DENIED;
    else
        StandIn.bridge = file;
    KeReleaseSpinLock(&StandIn.lock, irql);
    DbgPrint("velmarstandin: bridge open, status %#lx\n", (unsigned long)status);
    return StandInFinish(irp, status, 0);
}

NTSTATUS StandInControlClose(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    BOOLEAN wasBridge = FALSE;
    ULONG i;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    /* The close of another file object, such as one whose open was refused, must not end the
       session of the bridge that holds the channel. */
    if (StandIn.bridge == file) {
        /* Cleared before the queues are dropped: with no bridge, new requests are turned away and
           no notices are queued, so nothing gathers behind the cleanup unless a new bridge opens. */
        StandIn.bridge = NULL;
        wasBridge = TRUE;
    }
    KeReleaseSpinLock(&StandIn.lock, irql);
    if (wasBridge) {
        DbgPrint("velmarstandin: bridge closed, every instrument leaves\n");
        /* The lock must be free here, since StandInDropBridgeQueues takes it itself and a spin
           lock cannot be taken twice by its holder. */
        StandInDropBridgeQueues();
        for (i = 0; i < STANDIN_MAX_UNITS; ++i) {
            STANDIN_UNIT* unit = StandInUnitAt(i);
            if (unit)
                StandInLeave(unit);
        }
    }
    return StandInFinish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS Complete(PIRP irp, ULONG inputLength)
{
    const UCHAR* input = irp->AssociatedIrp.SystemBuffer;
    STANDIN_REPLY reply;

    /* This check also keeps the subtraction below from wrapping: a bare header leaves 0 data
       bytes, a header with 10 bytes after it leaves 10. */
    if (inputLength < sizeof(reply) || !input)
        return StandInFinish(irp, STATUS_INVALID_PARAMETER, 0);
    RtlCopyMemory(&reply, input, sizeof(reply));
    /* The data bytes are what follows the header, whatever the header claims. */
    return StandInFinish(irp, StandInAnswer(&reply, input + sizeof(reply), inputLength - sizeof(reply)), 0);
}

/* A bridge's message about one unit (each begins with the unit's number), copied from the input into
 * `message`. The unit, or NULL with `*status` set when the input is short or names no unit. */
static STANDIN_UNIT* UnitMessage(PIRP irp, ULONG inputLength, void* message, ULONG size, NTSTATUS* status)
{
    uint32_t index;
    STANDIN_UNIT* unit;

    if (inputLength < size || !irp->AssociatedIrp.SystemBuffer) {
        *status = STATUS_INVALID_PARAMETER;
        return NULL;
    }
    RtlCopyMemory(message, irp->AssociatedIrp.SystemBuffer, size);
    RtlCopyMemory(&index, message, sizeof(index));
    unit = StandInUnitAt(index);
    if (!unit)
        *status = STATUS_NO_SUCH_DEVICE;
    return unit;
}

static NTSTATUS Presence(PIRP irp, ULONG inputLength)
{
    STANDIN_PRESENCE presence;
    GUID classGuid;
    NTSTATUS status;
    STANDIN_UNIT* unit = UnitMessage(irp, inputLength, &presence, sizeof(presence), &status);

    if (!unit)
        return StandInFinish(irp, status, 0);
    if (!presence.present) {
        StandInLeave(unit);
        return StandInFinish(irp, STATUS_SUCCESS, 0);
    }
    RtlCopyMemory(&classGuid, presence.interfaceClass, sizeof(classGuid));
    return StandInFinish(irp, StandInArrive(unit, &classGuid), 0);
}

static NTSTATUS Interrupt(PIRP irp, ULONG inputLength)
{
    STANDIN_INTERRUPT interrupt;
    NTSTATUS status;
    STANDIN_UNIT* unit = UnitMessage(irp, inputLength, &interrupt, sizeof(interrupt), &status);

    if (!unit)
        return StandInFinish(irp, status, 0);
    StandInQueueRecord(unit, interrupt.record);
    return StandInFinish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS Units(PIRP irp, ULONG outputLength)
{
    ULONG count = StandInStartedUnits();
    if (outputLength < sizeof(count) || !irp->AssociatedIrp.SystemBuffer)
        return StandInFinish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &count, sizeof(count));
    /* Information tells the I/O manager how many bytes to copy back to the caller; with 0 the
       count would not arrive. */
    return StandInFinish(irp, STATUS_SUCCESS, sizeof(count));
}

NTSTATUS StandInControlRequest(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    BOOLEAN fromBridge;
    KIRQL irql;

    /* The lock covers just the comparison and is released before the switch, because handlers such
       as StandInTakeNext take it again. */
    KeAcquireSpinLock(&StandIn.lock, &irql);
    fromBridge = stack->FileObject == StandIn.bridge;
    KeReleaseSpinLock(&StandIn.lock, irql);
    if (!fromBridge)
        return StandInFinish(irp, STATUS_ACCESS_DENIED, 0);

    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    /* This is the request that may stay pending, until a message comes or it is cancelled; the
       others are completed before their handler returns. */
    case IOCTL_STANDIN_NEXT: return StandInTakeNext(irp);
    case IOCTL_STANDIN_COMPLETE: return Complete(irp, inputLength);
    case IOCTL_STANDIN_PRESENCE: return Presence(irp, inputLength);
    case IOCTL_STANDIN_INTERRUPT: return Interrupt(irp, inputLength);
    case IOCTL_STANDIN_UNITS: return Units(irp, outputLength);
    default: return StandInFinish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}
