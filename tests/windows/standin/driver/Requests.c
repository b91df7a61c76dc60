/* The requests relayed to the bridge.
 *
 * A program's request that the bridge must answer becomes a pending record (StandIn.waiting) and a message
 * (StandIn.outgoing). The bridge takes messages with IOCTL_STANDIN_NEXT, which waits in StandIn.takers
 * while there is none, and answers by id with IOCTL_STANDIN_COMPLETE. Messages without an answer (close,
 * cancel) have no pending record. Every pending request has a cancel routine; the queues are kept by hand
 * under the spin lock, since Wine's cancel-safe queue functions do nothing.
 *
 * Cancellation follows the usual rule: whoever clears the cancel routine (IoSetCancelRoutine returns it)
 * completes the request; if it was already cleared, the cancel routine runs or is about to, and the
 * request stays listed for it to find.
 */
#include "StandInDriver.h"

typedef struct STANDIN_MESSAGE STANDIN_MESSAGE;

typedef struct STANDIN_PENDING
{
    LIST_ENTRY link;
    PIRP irp;
    STANDIN_UNIT* unit;
    STANDIN_REQUEST request;
    STANDIN_MESSAGE* unsent; /* its message while the bridge has not taken it */
} STANDIN_PENDING;

struct STANDIN_MESSAGE
{
    LIST_ENTRY link;
    STANDIN_PENDING* pending; /* NULL for a message without an answer */
    STANDIN_REQUEST request;
    UCHAR data[1]; /* request.inputLength bytes */
};

NTSTATUS StandInReplyStatus(ULONG status)
{
    switch (status) {
    case STANDIN_OK: return STATUS_SUCCESS;
    case STANDIN_CANCELLED: return STATUS_CANCELLED;
    case STANDIN_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case STANDIN_TIMED_OUT: return STATUS_IO_TIMEOUT;
    case STANDIN_INVALID: return STATUS_INVALID_PARAMETER;
    case STANDIN_UNSUPPORTED: return STATUS_INVALID_DEVICE_REQUEST;
    case STANDIN_BUSY: return STATUS_ACCESS_DENIED;
    case STANDIN_STALLED:
    case STANDIN_FAILED:
    default: return STATUS_UNSUCCESSFUL; /* ERROR_GEN_FAILURE */
    }
}

static STANDIN_MESSAGE* NewMessage(const STANDIN_REQUEST* request, const void* input)
{
    STANDIN_MESSAGE* message = ExAllocatePoolWithTag(
        NonPagedPool, FIELD_OFFSET(STANDIN_MESSAGE, data) + request->inputLength + 1, STANDIN_POOL_TAG);
    if (!message)
        return NULL;
    message->pending = NULL;
    message->request = *request;
    if (request->inputLength)
        RtlCopyMemory(message->data, input, request->inputLength);
    return message;
}

static ULONG NewId(void)
{
    if (++StandIn.lastId == 0)
        ++StandIn.lastId;
    return StandIn.lastId;
}

/* Takes a pending record off the lists (under the lock); its message goes if the bridge never took it. */
static void Unlist(STANDIN_PENDING* pending)
{
    RemoveEntryList(&pending->link);
    if (pending->unsent) {
        RemoveEntryList(&pending->unsent->link);
        ExFreePoolWithTag(pending->unsent, STANDIN_POOL_TAG);
        pending->unsent = NULL;
    }
}

/* What the end of a request means for its unit's open (under the lock): an open that the bridge refused
 * or that ended otherwise leaves the unit free, and its handle (which Wine hands out anyway) stays
 * refused. Returns TRUE when the requests queued behind that open must end too. */
static BOOLEAN NoteEnd(STANDIN_PENDING* pending, NTSTATUS status)
{
    STANDIN_UNIT* unit = pending->unit;
    if (pending->request.kind != STANDIN_OPEN)
        return FALSE;
    if (!NT_SUCCESS(status))
        StandInRefuse(IoGetCurrentIrpStackLocation(pending->irp)->FileObject, status);
    if (unit->openId != pending->request.open)
        return FALSE;
    if (unit->openState == STANDIN_OPEN_CONNECTING && NT_SUCCESS(status)) {
        unit->openState = STANDIN_OPEN_READY;
        return FALSE;
    }
    if (unit->openState == STANDIN_OPEN_CONNECTING || unit->openState == STANDIN_OPEN_DEAD) {
        unit->openState = STANDIN_OPEN_NONE;
        unit->openId = 0;
    }
    return TRUE;
}

/* Hands queued messages to waiting IOCTL_STANDIN_NEXT requests; returns those to complete (under the lock).
 */
static void Deliver(LIST_ENTRY* done)
{
    while (!IsListEmpty(&StandIn.outgoing) && !IsListEmpty(&StandIn.takers)) {
        STANDIN_MESSAGE* message = CONTAINING_RECORD(StandIn.outgoing.Flink, STANDIN_MESSAGE, link);
        PIRP taker = CONTAINING_RECORD(StandIn.takers.Flink, IRP, Tail.Overlay.ListEntry);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(taker);
        ULONG size = sizeof(STANDIN_REQUEST) + message->request.inputLength;

        RemoveEntryList(&taker->Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(taker, NULL) == NULL) {
            /* Being cancelled: its cancel routine finds it off the list and completes it. */
            InitializeListHead(&taker->Tail.Overlay.ListEntry);
            continue;
        }
        if (stack->Parameters.DeviceIoControl.OutputBufferLength < size) {
            taker->IoStatus.Status = STATUS_BUFFER_TOO_SMALL;
            taker->IoStatus.Information = 0;
        } else {
            UCHAR* out = taker->AssociatedIrp.SystemBuffer;
            RtlCopyMemory(out, &message->request, sizeof(STANDIN_REQUEST));
            RtlCopyMemory(out + sizeof(STANDIN_REQUEST), message->data, message->request.inputLength);
            taker->IoStatus.Status = STATUS_SUCCESS;
            taker->IoStatus.Information = size;
            RemoveEntryList(&message->link);
            if (message->pending)
                message->pending->unsent = NULL;
            ExFreePoolWithTag(message, STANDIN_POOL_TAG);
        }
        InsertTailList(done, &taker->Tail.Overlay.ListEntry);
    }
}

static void CompleteList(LIST_ENTRY* done)
{
    while (!IsListEmpty(done)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(done), IRP, Tail.Overlay.ListEntry);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

/* Queues a message (under the lock) and hands it on if the bridge waits. */
static void Queue(STANDIN_MESSAGE* message, LIST_ENTRY* done)
{
    InsertTailList(&StandIn.outgoing, &message->link);
    Deliver(done);
}

static void NTAPI CancelRelayed(PDEVICE_OBJECT device, PIRP irp)
{
    STANDIN_PENDING* pending = irp->Tail.Overlay.DriverContext[0];
    STANDIN_MESSAGE* notice = NULL;
    BOOLEAN followers;
    LIST_ENTRY done;
    KIRQL irql;
    (void)device;

    IoReleaseCancelSpinLock(irp->CancelIrql);
    InitializeListHead(&done);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (!pending->unsent && StandIn.bridge) {
        /* The bridge has it: tell it. Unsent ones simply go. */
        STANDIN_REQUEST request = pending->request;
        request.id = NewId();
        request.kind = STANDIN_CANCEL;
        request.code = pending->request.id;
        request.length = 0;
        request.inputLength = 0;
        notice = NewMessage(&request, NULL);
    }
    Unlist(pending);
    followers = NoteEnd(pending, STATUS_CANCELLED);
    if (notice)
        Queue(notice, &done);
    KeReleaseSpinLock(&StandIn.lock, irql);

    DbgPrint("velmarstandin: request %lu cancelled\n", (unsigned long)pending->request.id);
    if (followers)
        StandInFailOpen(pending->unit, pending->request.open, STATUS_CANCELLED);
    ExFreePoolWithTag(pending, STANDIN_POOL_TAG);
    CompleteList(&done);
    StandInFinish(irp, STATUS_CANCELLED, 0);
}

/* Whether the unit's open admits the request (under the lock); an open starts here. Requests that come
 * while the open waits for the bridge queue behind it (Wine lets the program go on before the open ends). */
static NTSTATUS Admit(STANDIN_UNIT* unit, PFILE_OBJECT file, ULONG kind)
{
    ULONG_PTR open = (ULONG_PTR)file->FsContext;
    NTSTATUS refusal;

    if (kind == STANDIN_OPEN) {
        if (!StandIn.bridge || !unit->present || !unit->started)
            refusal = STATUS_NO_SUCH_DEVICE;
        else if (unit->openState != STANDIN_OPEN_NONE)
            refusal = STATUS_ACCESS_DENIED;
        else {
            if (++StandIn.lastOpen == 0)
                ++StandIn.lastOpen;
            unit->openId = StandIn.lastOpen;
            unit->openState = STANDIN_OPEN_CONNECTING;
            file->FsContext = (PVOID)(ULONG_PTR)unit->openId;
            return STATUS_SUCCESS;
        }
        StandInRefuse(file, refusal);
        return refusal;
    }
    if (StandInRefused(file, &refusal))
        return refusal;
    if (open == 0 || open != unit->openId)
        return STATUS_INVALID_HANDLE;
    if (unit->openState == STANDIN_OPEN_DEAD || !StandIn.bridge)
        return STATUS_DEVICE_NOT_CONNECTED;
    return STATUS_SUCCESS;
}

NTSTATUS StandInRelay(STANDIN_UNIT* unit, PIRP irp, ULONG kind, ULONG code, ULONG length, const void* input,
                      ULONG inputLength)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    STANDIN_PENDING* pending;
    STANDIN_MESSAGE* message;
    STANDIN_REQUEST request;
    LIST_ENTRY done;
    KIRQL irql;
    NTSTATUS status;

    if (length > STANDIN_MAX_DATA || inputLength > STANDIN_MAX_DATA || (inputLength && !input))
        return StandInFinish(irp, STATUS_INVALID_PARAMETER, 0);
    RtlZeroMemory(&request, sizeof(request));
    request.kind = kind;
    request.unit = unit->index;
    request.code = code;
    request.length = length;
    request.inputLength = inputLength;
    pending = ExAllocatePoolWithTag(NonPagedPool, sizeof(*pending), STANDIN_POOL_TAG);
    message = NewMessage(&request, input);
    if (!pending || !message) {
        if (pending)
            ExFreePoolWithTag(pending, STANDIN_POOL_TAG);
        if (message)
            ExFreePoolWithTag(message, STANDIN_POOL_TAG);
        return StandInFinish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }

    InitializeListHead(&done);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    status = Admit(unit, stack->FileObject, kind);
    if (!NT_SUCCESS(status)) {
        KeReleaseSpinLock(&StandIn.lock, irql);
        ExFreePoolWithTag(pending, STANDIN_POOL_TAG);
        ExFreePoolWithTag(message, STANDIN_POOL_TAG);
        return StandInFinish(irp, status, 0);
    }
    request.id = NewId();
    request.open = unit->openId;
    pending->irp = irp;
    pending->unit = unit;
    pending->request = request;
    pending->unsent = message;
    message->pending = pending;
    message->request = request;
    irp->Tail.Overlay.DriverContext[0] = pending;
    IoMarkIrpPending(irp);
    InsertTailList(&StandIn.waiting, &pending->link);
    IoSetCancelRoutine(irp, CancelRelayed);
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        /* Cancelled before it got here: it ends now (nothing is queued behind an open yet). Its message
         * was never queued. */
        pending->unsent = NULL;
        Unlist(pending);
        (void)NoteEnd(pending, STATUS_CANCELLED);
        KeReleaseSpinLock(&StandIn.lock, irql);
        ExFreePoolWithTag(pending, STANDIN_POOL_TAG);
        ExFreePoolWithTag(message, STANDIN_POOL_TAG);
        StandInFinish(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    Queue(message, &done);
    KeReleaseSpinLock(&StandIn.lock, irql);
    CompleteList(&done);
    return STATUS_PENDING;
}

void StandInNotify(STANDIN_UNIT* unit, ULONG kind, ULONG open, ULONG code)
{
    STANDIN_REQUEST request;
    STANDIN_MESSAGE* message;
    LIST_ENTRY done;
    KIRQL irql;

    RtlZeroMemory(&request, sizeof(request));
    request.kind = kind;
    request.unit = unit->index;
    request.open = open;
    request.code = code;
    message = NewMessage(&request, NULL);
    if (!message)
        return;
    InitializeListHead(&done);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (StandIn.bridge) {
        message->request.id = NewId();
        Queue(message, &done);
        message = NULL;
    }
    KeReleaseSpinLock(&StandIn.lock, irql);
    if (message)
        ExFreePoolWithTag(message, STANDIN_POOL_TAG);
    CompleteList(&done);
}

/* Takes the requests of one open whose cancel routine this call clears (under the lock). */
static void CollectOpen(STANDIN_UNIT* unit, ULONG open, LIST_ENTRY* taken)
{
    LIST_ENTRY* entry = StandIn.waiting.Flink;
    while (entry != &StandIn.waiting) {
        STANDIN_PENDING* pending = CONTAINING_RECORD(entry, STANDIN_PENDING, link);
        entry = entry->Flink;
        if (pending->unit != unit || pending->request.open != open)
            continue;
        if (IoSetCancelRoutine(pending->irp, NULL) == NULL)
            continue; /* its cancel routine ends it */
        Unlist(pending);
        InsertTailList(taken, &pending->link);
    }
}

void StandInFailOpen(STANDIN_UNIT* unit, ULONG open, NTSTATUS status)
{
    LIST_ENTRY taken;
    KIRQL irql;

    if (open == 0)
        return;
    InitializeListHead(&taken);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    CollectOpen(unit, open, &taken);
    {
        LIST_ENTRY* entry;
        for (entry = taken.Flink; entry != &taken; entry = entry->Flink)
            (void)NoteEnd(CONTAINING_RECORD(entry, STANDIN_PENDING, link), status);
    }
    KeReleaseSpinLock(&StandIn.lock, irql);

    while (!IsListEmpty(&taken)) {
        STANDIN_PENDING* pending = CONTAINING_RECORD(RemoveHeadList(&taken), STANDIN_PENDING, link);
        PIRP irp = pending->irp;
        ExFreePoolWithTag(pending, STANDIN_POOL_TAG);
        StandInFinish(irp, status, 0);
    }
}

static void NTAPI CancelTaker(PDEVICE_OBJECT device, PIRP irp)
{
    KIRQL irql;
    (void)device;

    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&StandIn.lock, irql);
    StandInFinish(irp, STATUS_CANCELLED, 0);
}

NTSTATUS StandInTakeNext(PIRP irp)
{
    LIST_ENTRY done;
    KIRQL irql;

    InitializeListHead(&done);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    IoMarkIrpPending(irp);
    InsertTailList(&StandIn.takers, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, CancelTaker);
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&StandIn.lock, irql);
        StandInFinish(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    Deliver(&done);
    KeReleaseSpinLock(&StandIn.lock, irql);
    CompleteList(&done);
    return STATUS_PENDING;
}

/* Fills the program's request from the bridge's answer; returns the status it completes with. */
static NTSTATUS Fill(PIRP irp, const STANDIN_PENDING* pending, const STANDIN_REPLY* reply, const UCHAR* data,
                     ULONG dataLength)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = StandInReplyStatus(reply->status);
    ULONG asked;

    irp->IoStatus.Information = 0;
    if (!NT_SUCCESS(status))
        return status;
    switch (pending->request.kind) {
    case STANDIN_READ:
        /* More than was asked for is cut to the request's length. */
        asked = stack->Parameters.Read.Length;
        if (dataLength > asked)
            dataLength = asked;
        if (dataLength)
            RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, data, dataLength);
        irp->IoStatus.Information = dataLength;
        return status;
    case STANDIN_WRITE:
        asked = stack->Parameters.Write.Length;
        irp->IoStatus.Information = reply->length < asked ? reply->length : asked;
        return status;
    case STANDIN_CONTROL:
        /* More than the output buffer holds: the request fails, nothing is copied. */
        asked = stack->Parameters.DeviceIoControl.OutputBufferLength;
        if (dataLength > asked)
            return STATUS_BUFFER_TOO_SMALL;
        if (dataLength)
            RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, data, dataLength);
        irp->IoStatus.Information = dataLength;
        return status;
    default: return status;
    }
}

NTSTATUS StandInAnswer(const STANDIN_REPLY* reply, const UCHAR* data, ULONG dataLength)
{
    STANDIN_PENDING* found = NULL;
    LIST_ENTRY* entry;
    BOOLEAN followers = FALSE;
    KIRQL irql;
    NTSTATUS status = STATUS_SUCCESS;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    for (entry = StandIn.waiting.Flink; entry != &StandIn.waiting; entry = entry->Flink) {
        STANDIN_PENDING* pending = CONTAINING_RECORD(entry, STANDIN_PENDING, link);
        if (pending->request.id == reply->id && !pending->unsent) {
            found = pending;
            break;
        }
    }
    if (found && IoSetCancelRoutine(found->irp, NULL) == NULL)
        found = NULL; /* being cancelled */
    if (found) {
        status = Fill(found->irp, found, reply, data, dataLength);
        Unlist(found);
        followers = NoteEnd(found, status);
    }
    KeReleaseSpinLock(&StandIn.lock, irql);

    /* An unknown id is no error: the program may have cancelled the request meanwhile. */
    if (!found)
        return STATUS_SUCCESS;
    {
        PIRP irp = found->irp;
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        if (followers)
            StandInFailOpen(found->unit, found->request.open, status);
        ExFreePoolWithTag(found, STANDIN_POOL_TAG);
    }
    return STATUS_SUCCESS;
}

void StandInDropBridgeQueues(void)
{
    LIST_ENTRY takers;
    LIST_ENTRY messages;
    KIRQL irql;

    InitializeListHead(&takers);
    InitializeListHead(&messages);
    KeAcquireSpinLock(&StandIn.lock, &irql);
    while (!IsListEmpty(&StandIn.takers)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&StandIn.takers), IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, NULL) == NULL)
            InitializeListHead(&irp->Tail.Overlay.ListEntry); /* its cancel routine ends it */
        else
            InsertTailList(&takers, &irp->Tail.Overlay.ListEntry);
    }
    /* Messages that still belong to a pending request stay: that request's failure removes them. */
    {
        LIST_ENTRY* entry = StandIn.outgoing.Flink;
        while (entry != &StandIn.outgoing) {
            STANDIN_MESSAGE* message = CONTAINING_RECORD(entry, STANDIN_MESSAGE, link);
            entry = entry->Flink;
            if (!message->pending) {
                RemoveEntryList(&message->link);
                InsertTailList(&messages, &message->link);
            }
        }
    }
    KeReleaseSpinLock(&StandIn.lock, irql);

    while (!IsListEmpty(&messages))
        ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(&messages), STANDIN_MESSAGE, link),
                          STANDIN_POOL_TAG);
    while (!IsListEmpty(&takers)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&takers), IRP, Tail.Overlay.ListEntry);
        StandInFinish(irp, STATUS_CANCELLED, 0);
    }
}
