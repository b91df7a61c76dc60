/* The unit devices as programs see them: one open at a time, bulk reads and writes, and device requests.
 * The interrupt pipe's requests are served here; everything else goes to the bridge. */
#include "StandInDriver.h"

/* Succeeds only for the file whose context holds the unit's current open number. For a context
   without the refusal tag, StandInRefused leaves status untouched, so the initial success stands
   until a check under the lock replaces it. */
NTSTATUS StandInCheckOpen(STANDIN_UNIT* unit, PFILE_OBJECT file)
{
    ULONG_PTR open = (ULONG_PTR)file->FsContext;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;

    if (StandInRefused(file, &status))
        return status;
    KeAcquireSpinLock(&StandIn.lock, &irql);
    /* Zero needs its own test because openId is also 0 once an open has closed: a file without a
       number would otherwise match an idle unit. */
    if (open == 0 || open != unit->openId)
        status = STATUS_INVALID_HANDLE;
    else if (unit->openState == STANDIN_OPEN_DEAD || !StandIn.bridge)
        status = STATUS_DEVICE_NOT_CONNECTED;
    KeReleaseSpinLock(&StandIn.lock, irql);
    return status;
}

NTSTATUS StandInUnitCreate(STANDIN_UNIT* unit, PIRP irp)
{
    /* Until a number or a refusal is stored here, the context is 0, which StandInCheckOpen answers
       with STATUS_INVALID_HANDLE. */
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = NULL;
    return StandInRelay(unit, irp, STANDIN_OPEN, 0, 0, NULL, 0);
}

/* Only the file holding the current open number resets the unit. Closing a refused file leaves
   another program's open alone: its tag is tested first, so the status in its low 32 bits is never
   taken for a number. The close itself succeeds either way. */
NTSTATUS StandInUnitClose(STANDIN_UNIT* unit, PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    ULONG_PTR context = (ULONG_PTR)file->FsContext;
    ULONG open = (ULONG)context;
    BOOLEAN mine = FALSE;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    /* An open still waiting for the bridge closes too: Wine hands out its handle at once. */
    if (!(context & STANDIN_REFUSED_TAG) && open != 0 && open == unit->openId &&
        unit->openState != STANDIN_OPEN_NONE) {
        mine = TRUE;
        /* With the number gone, a later StandInCheckOpen on this file fails; the local copy in
           open still names the open for the calls below. */
        unit->openId = 0;
        unit->openState = STANDIN_OPEN_NONE;
    }
    KeReleaseSpinLock(&StandIn.lock, irql);
    file->FsContext = NULL;
    if (mine) {
        /* Wine sends no cleanup: requests still pending end with the close. */
        StandInFailOpen(unit, open, STATUS_CANCELLED);
        /* This takes the unit's mutex, so it has to run after the spin lock is released. */
        StandInDropEvent(unit);
        StandInNotify(unit, STANDIN_CLOSE, open, 0);
        DbgPrint("velmarstandin: unit %lu open %lu closed\n", (unsigned long)unit->index,
                 (unsigned long)open);
    }
    return StandInFinish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS StandInUnitRead(STANDIN_UNIT* unit, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Read.Length;

    /* A zero-length read may come without a buffer and is still relayed. */
    if (length && !irp->AssociatedIrp.SystemBuffer)
        return StandInFinish(irp, STATUS_INVALID_PARAMETER, 0);
    return StandInRelay(unit, irp, STANDIN_READ, 0, length, NULL, 0);
}

NTSTATUS StandInUnitWrite(STANDIN_UNIT* unit, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Write.Length;

    /* The byte count goes in as the input length and the output length is 0, the reverse of a
       read. */
    return StandInRelay(unit, irp, STANDIN_WRITE, 0, 0, irp->AssociatedIrp.SystemBuffer, length);
}

static NTSTATUS ReadInterrupt(STANDIN_UNIT* unit, PIRP irp, ULONG outputLength)
{
    UCHAR record[STANDIN_RECORD_SIZE];

    /* The buffer is checked before a record is taken: a caller offering 8 bytes gets the error and
       the record stays queued. */
    if (outputLength < STANDIN_RECORD_SIZE || !irp->AssociatedIrp.SystemBuffer)
        return StandInFinish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    /* An empty queue is no error and the request never waits: the caller sees success with 0
       bytes, against 16 for a record. */
    if (!StandInTakeRecord(unit, record))
        return StandInFinish(irp, STATUS_SUCCESS, 0);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, record, STANDIN_RECORD_SIZE);
    return StandInFinish(irp, STATUS_SUCCESS, STANDIN_RECORD_SIZE);
}

NTSTATUS StandInUnitControl(STANDIN_UNIT* unit, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = irp->AssociatedIrp.SystemBuffer;
    NTSTATUS status;

    /* The three codes excluded here are the only ones that reach the switch, so its default case
       can only be IOCTL_READ_INTERRUPT. */
    if (code != IOCTL_REGISTER_EVENT && code != IOCTL_UNREGISTER_EVENT && code != IOCTL_READ_INTERRUPT)
        return StandInRelay(unit, irp, STANDIN_CONTROL, code, outputLength, input, inputLength);

    status = StandInCheckOpen(unit, stack->FileObject);
    if (!NT_SUCCESS(status))
        return StandInFinish(irp, status, 0);
    switch (code) {
    case IOCTL_REGISTER_EVENT: return StandInFinish(irp, StandInRegisterEvent(unit, input, inputLength), 0);
    case IOCTL_UNREGISTER_EVENT:
        return StandInFinish(irp, StandInUnregisterEvent(unit, input, inputLength), 0);
    default: return ReadInterrupt(unit, irp, outputLength);
    }
}
