/* The interrupt pipe of a unit: records queued by the bridge (the newest 1024 kept), taken one at a time by
 * IOCTL_READ_INTERRUPT, and the program's event signalled for each one.
 *
 * The event handle belongs to the program's process. The driver gets its own handle to the same event
 * while it serves the program's registration: then the current process is the program's, so the driver
 * opens that process and duplicates the handle out of it. (Referencing a user handle directly does not
 * work under Wine, whose driver host keeps a handle table of its own.) */
#include "StandInDriver.h"

/* The handle value: 8 bytes little-endian from a 64-bit process, 4 from a 32-bit one. */
static NTSTATUS ReadHandleValue(const void* input, ULONG inputLength, ULONG64* value)
{
    if (!input)
        return STATUS_INVALID_PARAMETER;
    if (inputLength == sizeof(ULONG64)) {
        RtlCopyMemory(value, input, sizeof(ULONG64));
        return STATUS_SUCCESS;
    }
    if (inputLength == sizeof(ULONG)) {
        ULONG narrow;
        RtlCopyMemory(&narrow, input, sizeof(ULONG));
        *value = narrow;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

static NTSTATUS DuplicateFromCaller(ULONG64 value, HANDLE* own)
{
    PEPROCESS process;
    HANDLE caller;
    NTSTATUS status;

    status = PsLookupProcessByProcessId(PsGetCurrentProcessId(), &process);
    if (!NT_SUCCESS(status))
        return status;
    /* No object type given: Wine exports the process type itself where Windows exports a pointer to it,
     * so *PsProcessType is not the type there. The object comes from the process lookup anyway. */
    status = ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, NULL, PROCESS_DUP_HANDLE, NULL, KernelMode,
                                   &caller);
    ObDereferenceObject(process);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwDuplicateObject(caller, (HANDLE)(ULONG_PTR)value, NtCurrentProcess(), own, EVENT_MODIFY_STATE,
                               0, 0);
    ZwClose(caller);
    return status;
}

NTSTATUS StandInRegisterEvent(STANDIN_UNIT* unit, const void* input, ULONG inputLength)
{
    ULONG64 value;
    HANDLE own;
    HANDLE previous;
    NTSTATUS status = ReadHandleValue(input, inputLength, &value);

    if (!NT_SUCCESS(status))
        return status;
    status = DuplicateFromCaller(value, &own);
    if (!NT_SUCCESS(status)) {
        DbgPrint("velmarstandin: unit %lu: event not usable, status %#lx\n", (unsigned long)unit->index,
                 (unsigned long)status);
        return STATUS_INVALID_PARAMETER;
    }
    StandInLockUnit(unit);
    previous = unit->event;
    unit->event = own;
    unit->eventValue = value;
    StandInUnlockUnit(unit);
    if (previous)
        ZwClose(previous);
    return STATUS_SUCCESS;
}

NTSTATUS StandInUnregisterEvent(STANDIN_UNIT* unit, const void* input, ULONG inputLength)
{
    ULONG64 value;
    HANDLE own = NULL;
    NTSTATUS status = ReadHandleValue(input, inputLength, &value);

    if (!NT_SUCCESS(status))
        return status;
    StandInLockUnit(unit);
    if (unit->event && unit->eventValue == value) {
        own = unit->event;
        unit->event = NULL;
        unit->eventValue = 0;
    }
    StandInUnlockUnit(unit);
    if (!own)
        return STATUS_INVALID_PARAMETER;
    ZwClose(own);
    return STATUS_SUCCESS;
}

void StandInDropEvent(STANDIN_UNIT* unit)
{
    HANDLE own;

    StandInLockUnit(unit);
    own = unit->event;
    unit->event = NULL;
    unit->eventValue = 0;
    StandInUnlockUnit(unit);
    if (own)
        ZwClose(own);
}

void StandInQueueRecord(STANDIN_UNIT* unit, const UCHAR* record)
{
    ULONG slot;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (unit->recordCount == STANDIN_MAX_RECORDS) {
        /* Full: the oldest goes. */
        unit->recordHead = (unit->recordHead + 1) % STANDIN_MAX_RECORDS;
        --unit->recordCount;
    }
    slot = (unit->recordHead + unit->recordCount) % STANDIN_MAX_RECORDS;
    RtlCopyMemory(unit->records[slot], record, STANDIN_RECORD_SIZE);
    ++unit->recordCount;
    KeReleaseSpinLock(&StandIn.lock, irql);

    StandInLockUnit(unit);
    if (unit->event)
        ZwSetEvent(unit->event, NULL);
    StandInUnlockUnit(unit);
}

BOOLEAN StandInTakeRecord(STANDIN_UNIT* unit, UCHAR* record)
{
    BOOLEAN taken = FALSE;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (unit->recordCount) {
        RtlCopyMemory(record, unit->records[unit->recordHead], STANDIN_RECORD_SIZE);
        unit->recordHead = (unit->recordHead + 1) % STANDIN_MAX_RECORDS;
        --unit->recordCount;
        taken = TRUE;
    }
    KeReleaseSpinLock(&StandIn.lock, irql);
    return taken;
}
