/* The stand-in driver's entry: its state, the control device, and the routing of every request to the
 * unit or to the control device it was sent to. */
#include "StandInDriver.h"

/* Shared by the dispatch routines of both device kinds. As a global it starts zeroed, which means
   no bridge, no units and no control device; the lock and the list heads need the setup in
   DriverEntry. */
STANDIN_STATE StandIn;

DRIVER_INITIALIZE DriverEntry;

/* Completes the request and returns the same status, so that a dispatch routine can return the
   call's result directly. The status comes from the parameter, as the irp may no longer be touched
   once IoCompleteRequest has been called. */
NTSTATUS StandInFinish(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* The control device takes opening, closing and its own requests; reading and writing belong to the units. */
static NTSTATUS ControlRequest(UCHAR major, PIRP irp)
{
    switch (major) {
    case IRP_MJ_CREATE: return StandInControlCreate(irp);
    case IRP_MJ_CLOSE: return StandInControlClose(irp);
    case IRP_MJ_CLEANUP: return StandInFinish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL: return StandInControlRequest(irp);
    case IRP_MJ_PNP: return StandInFinish(irp, STATUS_NOT_SUPPORTED, 0);
    case IRP_MJ_POWER: PoStartNextPowerIrp(irp); return StandInFinish(irp, STATUS_SUCCESS, 0);
    default: return StandInFinish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* A unit's requests. Wine sends no cleanup before the close; Windows does, and the close does the work there
 * too: the cleanup (the one request left for the default) only succeeds. */
static NTSTATUS UnitRequest(UCHAR major, STANDIN_UNIT* unit, PIRP irp)
{
    switch (major) {
    case IRP_MJ_CREATE: return StandInUnitCreate(unit, irp);
    case IRP_MJ_CLOSE: return StandInUnitClose(unit, irp);
    case IRP_MJ_READ: return StandInUnitRead(unit, irp);
    case IRP_MJ_WRITE: return StandInUnitWrite(unit, irp);
    case IRP_MJ_DEVICE_CONTROL: return StandInUnitControl(unit, irp);
    case IRP_MJ_PNP: return StandInDispatchPnp(unit, irp);
    case IRP_MJ_POWER: return StandInDispatchPower(unit, irp);
    default: return StandInFinish(irp, STATUS_SUCCESS, 0);
    }
}

/* Every request the driver takes, routed by the device it was sent to and its major function. */
static NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL)
        return ControlRequest(major, irp);
    return UnitRequest(major, device->DeviceExtension, irp);
}

/* The link goes before the device it names, so that no name is left pointing to a deleted device.
   Units delete their own devices in Remove, which leaves the control device to this routine. */
static void NTAPI Unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, STANDIN_CONTROL_LINK);
    IoDeleteSymbolicLink(&link);
    if (StandIn.control)
        IoDeleteDevice(StandIn.control);
    StandIn.control = NULL;
    DbgPrint("velmarstandin: unloaded\n");
}

static NTSTATUS CreateControlDevice(PDRIVER_OBJECT driver)
{
    UNICODE_STRING name;
    UNICODE_STRING link;
    PDEVICE_OBJECT device;
    NTSTATUS status;

    RtlInitUnicodeString(&name, STANDIN_CONTROL_DEVICE);
    RtlInitUnicodeString(&link, STANDIN_CONTROL_LINK);
    /* The device is not created as exclusive; StandInControlCreate enforces the single open. */
    status = IoCreateDevice(driver, sizeof(STANDIN_CONTROL_DEVICE_EXTENSION), &name, FILE_DEVICE_UNKNOWN,
                            FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    ((STANDIN_CONTROL_DEVICE_EXTENSION*)device->DeviceExtension)->kind = STANDIN_DEVICE_CONTROL;
    status = IoCreateSymbolicLink(&link, &name);
    /* The device has to be deleted here, because the system does not call Unload for a driver
       whose DriverEntry failed. */
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    StandIn.control = device;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status;
    (void)registryPath;

    KeInitializeSpinLock(&StandIn.lock);
    InitializeListHead(&StandIn.outgoing);
    InitializeListHead(&StandIn.waiting);
    InitializeListHead(&StandIn.takers);

    driver->MajorFunction[IRP_MJ_CREATE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Dispatch;
    driver->MajorFunction[IRP_MJ_READ] = Dispatch;
    driver->MajorFunction[IRP_MJ_WRITE] = Dispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
    driver->MajorFunction[IRP_MJ_PNP] = Dispatch;
    driver->MajorFunction[IRP_MJ_POWER] = Dispatch;
    driver->DriverExtension->AddDevice = StandInAddDevice;
    driver->DriverUnload = Unload;

    status = CreateControlDevice(driver);
    DbgPrint("velmarstandin: loaded, control device status %#lx\n", (unsigned long)status);
    return status;
}
