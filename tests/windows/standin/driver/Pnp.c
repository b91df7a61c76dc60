/* The units as PnP devices: one per root device, numbered in the order the PnP manager adds them; started
 * after the device below them; gone with surprise removal or removal. */
#include "StandInDriver.h"

/* Builds the unit in the extension of a new device, attaches it to the stack and only then lists
   it in StandIn.units. A failure before that point needs no more undoing than deleting the device. */
NTSTATUS NTAPI StandInAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT device;
    STANDIN_UNIT* unit;
    KIRQL irql;
    NTSTATUS status;

    if (StandIn.unitCount >= STANDIN_MAX_UNITS)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = IoCreateDevice(driver, sizeof(STANDIN_UNIT), NULL, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                            FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    unit = device->DeviceExtension;
    RtlZeroMemory(unit, sizeof(*unit));
    unit->kind = STANDIN_DEVICE_UNIT;
    unit->self = device;
    unit->pdo = pdo;
    KeInitializeMutex(&unit->mutex, 0);
    unit->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (!unit->lower) {
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }

    KeAcquireSpinLock(&StandIn.lock, &irql);
    /* The first unit gets 0, the next 1. Remove empties the slot but leaves the count, so a unit
       added later takes the next number and not the freed one. */
    unit->index = StandIn.unitCount++;
    StandIn.units[unit->index] = unit;
    KeReleaseSpinLock(&StandIn.lock, irql);

    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    /* For a device created in AddDevice the driver must clear this flag itself; until then it
       cannot be opened. */
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    DbgPrint("velmarstandin: unit %lu added\n", (unsigned long)unit->index);
    return STATUS_SUCCESS;
}

ULONG StandInStartedUnits(void)
{
    ULONG count = 0;
    ULONG i;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    /* A removed unit leaves a null slot below unitCount, hence the test before started is read. */
    for (i = 0; i < StandIn.unitCount; ++i)
        if (StandIn.units[i] && StandIn.units[i]->started)
            ++count;
    KeReleaseSpinLock(&StandIn.lock, irql);
    return count;
}

static NTSTATUS NTAPI SignalLowerDone(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    (void)device;
    (void)irp;
    KeSetEvent((PKEVENT)context, IO_NO_INCREMENT, FALSE);
    /* This stops the completion here and gives the irp back to Start, which completes it later.
       Without it the irp would be completed twice. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Hands the request to the device below and waits for it (Wine's IoForwardIrpSynchronously does nothing). */
static NTSTATUS ForwardAndWait(STANDIN_UNIT* unit, PIRP irp)
{
    KEVENT done;
    NTSTATUS status;

    KeInitializeEvent(&done, NotificationEvent, FALSE);
    /* Copied and not skipped, because the completion routine needs the next stack location. */
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalLowerDone, &done, TRUE, TRUE, TRUE);
    status = IoCallDriver(unit->lower, irp);
    /* Any other status means the completion routine has already run and the status is final. When
       pending, the wait must end before the return, since the event lives on this stack. */
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
        status = irp->IoStatus.Status;
    }
    return status;
}

static NTSTATUS PassDown(STANDIN_UNIT* unit, PIRP irp)
{
    /* The driver below completes the irp, so callers must not touch it after this. */
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(unit->lower, irp);
}

static NTSTATUS Start(STANDIN_UNIT* unit, PIRP irp)
{
    NTSTATUS status = ForwardAndWait(unit, irp);
    KIRQL irql;

    /* A root device's bus answers "not supported" when it has nothing to do for the start. */
    if (status == STATUS_NOT_SUPPORTED)
        status = STATUS_SUCCESS;
    /* An open needs started to be set, and StandInStartedUnits counts it for the bridge. */
    if (NT_SUCCESS(status)) {
        KeAcquireSpinLock(&StandIn.lock, &irql);
        unit->started = TRUE;
        KeReleaseSpinLock(&StandIn.lock, irql);
    }
    DbgPrint("velmarstandin: unit %lu started, status %#lx\n", (unsigned long)unit->index,
             (unsigned long)status);
    return StandInFinish(irp, status, irp->IoStatus.Information);
}

static NTSTATUS Remove(STANDIN_UNIT* unit, PIRP irp)
{
    NTSTATUS status;
    KIRQL irql;

    StandInLeave(unit);
    StandInDropEvent(unit);
    StandInForgetInterfaces(unit);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    unit->started = FALSE;
    StandIn.units[unit->index] = NULL;
    KeReleaseSpinLock(&StandIn.lock, irql);

    irp->IoStatus.Status = STATUS_SUCCESS;
    /* The order matters: passing down needs unit->lower, so the detach follows it, and
       IoDeleteDevice comes last because the unit lives in that device's extension. */
    status = PassDown(unit, irp);
    DbgPrint("velmarstandin: unit %lu removed\n", (unsigned long)unit->index);
    IoDetachDevice(unit->lower);
    IoDeleteDevice(unit->self);
    return status;
}

NTSTATUS StandInDispatchPnp(STANDIN_UNIT* unit, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    KIRQL irql;

    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: return Start(unit, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        /* The unit stays listed and attached until the remove request, whose handler calls
           StandInLeave again; that function must accept a unit that has already left. */
        StandInLeave(unit);
        KeAcquireSpinLock(&StandIn.lock, &irql);
        unit->started = FALSE;
        KeReleaseSpinLock(&StandIn.lock, irql);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(unit, irp);
    case IRP_MN_REMOVE_DEVICE: return Remove(unit, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(unit, irp);
    /* The status stays as it came, so the driver does not claim to have handled a request it does
       not know. */
    default: return PassDown(unit, irp);
    }
}

NTSTATUS StandInDispatchPower(STANDIN_UNIT* unit, PIRP irp)
{
    /* Called while the current stack location is still this driver's, so it has to precede the
       skip. */
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(unit->lower, irp);
}
