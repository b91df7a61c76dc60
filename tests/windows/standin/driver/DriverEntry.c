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

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    /* The kind is read from the very start of the extension, before it is known which structure
       lies there. Both extension structures must therefore keep it as their first member. */
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInControlCreate(irp);
    return StandInUnitCreate(device->DeviceExtension, irp);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInControlClose(irp);
    return StandInUnitClose(device->DeviceExtension, irp);
}

/* Wine sends no cleanup before the close; Windows does, and the close does the work there too. */
static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp)
{
    (void)device;
    return StandInFinish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchRead(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    /* The bridge's messages travel in device control requests, so its channel has no reads or
       writes. */
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInFinish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return StandInUnitRead(device->DeviceExtension, irp);
}

static NTSTATUS NTAPI DispatchWrite(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInFinish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return StandInUnitWrite(device->DeviceExtension, irp);
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInControlRequest(irp);
    return StandInUnitControl(device->DeviceExtension, irp);
}

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    /* The control device is not attached to a device stack, so there is nothing below it to pass
       the request to. */
    if (kind == STANDIN_DEVICE_CONTROL)
        return StandInFinish(irp, STATUS_NOT_SUPPORTED, 0);
    return StandInDispatchPnp(device->DeviceExtension, irp);
}

static NTSTATUS NTAPI DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_DEVICE_KIND kind = *(STANDIN_DEVICE_KIND*)device->DeviceExtension;
    if (kind == STANDIN_DEVICE_CONTROL) {
        /* This must come before the completion, after which the irp no longer belongs to the
           driver. */
        PoStartNextPowerIrp(irp);
        return StandInFinish(irp, STATUS_SUCCESS, 0);
    }
    return StandInDispatchPower(device->DeviceExtension, irp);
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

    /* The lock and the lists must be ready before CreateControlDevice, since requests can arrive
       once that device is open to programs. An empty list head points to itself, so zeroed memory
       would not pass for an empty list. */
    KeInitializeSpinLock(&StandIn.lock);
    InitializeListHead(&StandIn.outgoing);
    InitializeListHead(&StandIn.waiting);
    InitializeListHead(&StandIn.takers);

    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    /* The PnP manager calls this later, once for each device the driver is to serve; no unit is
       created in DriverEntry itself. */
    driver->DriverExtension->AddDevice = StandInAddDevice;
    driver->DriverUnload = Unload;

    status = CreateControlDevice(driver);
    DbgPrint("velmarstandin: loaded, control device status %#lx\n", (unsigned long)status);
    return status;
}
