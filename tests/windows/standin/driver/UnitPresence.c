/* An instrument arriving at a unit and leaving it: the unit's device interface of the instrument's class is
 * switched on while it is there; when it leaves, the open's pending requests fail, the open is dead until
 * its handle closes, and the queued interrupt records go. */
#include "StandInDriver.h"

/* Returns NULL for an index at or past unitCount: with two units, 0 and 1 are found and 2 is not. */
STANDIN_UNIT* StandInUnitAt(ULONG index)
{
    STANDIN_UNIT* unit = NULL;
    KIRQL irql;

    KeAcquireSpinLock(&StandIn.lock, &irql);
    if (index < StandIn.unitCount)
        unit = StandIn.units[index];
    KeReleaseSpinLock(&StandIn.lock, irql);
    return unit;
}

/* The unit's interface of that class, registered on first use (under the unit's mutex). */
static STANDIN_INTERFACE* InterfaceOf(STANDIN_UNIT* unit, const GUID* classGuid, NTSTATUS* status)
{
    STANDIN_INTERFACE* entry;
    ULONG i;

    /* RtlCompareMemory returns the number of leading bytes that match, so equality is the full 16,
       not 0 as with memcmp. */
    for (i = 0; i < unit->interfaceCount; ++i)
        if (RtlCompareMemory(&unit->interfaces[i].classGuid, classGuid, sizeof(GUID)) == sizeof(GUID))
            return &unit->interfaces[i];
    /* Entries stay registered after the instrument leaves, so a fifth different class on one unit
       is refused until StandInForgetInterfaces empties the table. */
    if (unit->interfaceCount == STANDIN_MAX_CLASSES) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return NULL;
    }
    /* The slot is filled before it is counted: if registration fails, interfaceCount is unchanged
       and the next attempt uses the same slot. */
    entry = &unit->interfaces[unit->interfaceCount];
    RtlZeroMemory(entry, sizeof(*entry));
    *status = IoRegisterDeviceInterface(unit->pdo, classGuid, NULL, &entry->link);
    if (!NT_SUCCESS(*status))
        return NULL;
    entry->classGuid = *classGuid;
    ++unit->interfaceCount;
    return entry;
}

/* The caller holds the unit's mutex. A NULL exception matches no entry, so everything that is on
   goes off. */
static void SwitchOffAll(STANDIN_UNIT* unit, const STANDIN_INTERFACE* except)
{
    ULONG i;
    for (i = 0; i < unit->interfaceCount; ++i) {
        STANDIN_INTERFACE* entry = &unit->interfaces[i];
        if (entry != except && entry->on) {
            IoSetDeviceInterfaceState(&entry->link, FALSE);
            entry->on = FALSE;
        }
    }
}

NTSTATUS StandInArrive(STANDIN_UNIT* unit, const GUID* classGuid)
{
    STANDIN_INTERFACE* entry;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;

    if (!unit->started)
        return STATUS_DEVICE_NOT_READY;
    StandInLockUnit(unit);
    entry = InterfaceOf(unit, classGuid, &status);
    if (entry) {
        /* The other classes go off before this one goes on, so a unit shows at most one class at a
           time. */
        SwitchOffAll(unit, entry);
        /* The spin lock nests inside the mutex, as the lock order demands, and is released before
           the interface call, which needs passive level. Setting present first means a program
           reacting at once to the new interface finds it already set. */
        KeAcquireSpinLock(&StandIn.lock, &irql);
        unit->present = TRUE;
        KeReleaseSpinLock(&StandIn.lock, irql);
        /* A repeated arrival of the same class finds the interface on, skips the call and keeps
           the initial success. */
        if (!entry->on)
            status = IoSetDeviceInterfaceState(&entry->link, TRUE);
        entry->on = NT_SUCCESS(status);
    }
    StandInUnlockUnit(unit);
    DbgPrint("velmarstandin: unit %lu: instrument arrived, status %#lx\n", (unsigned long)unit->index,
             (unsigned long)status);
    return status;
}

void StandInLeave(STANDIN_UNIT* unit)
{
    ULONG open = 0;
    BOOLEAN was;
    KIRQL irql;

    StandInLockUnit(unit);
    SwitchOffAll(unit, NULL);
    StandInUnlockUnit(unit);

    KeAcquireSpinLock(&StandIn.lock, &irql);
    was = unit->present;
    unit->present = FALSE;
    /* Only a finished open turns dead. One still connecting keeps its state, but its number is
       picked up below too, so its requests are failed as well. */
    if (unit->openState == STANDIN_OPEN_READY)
        unit->openState = STANDIN_OPEN_DEAD;
    if (unit->openState != STANDIN_OPEN_NONE)
        open = unit->openId;
    /* Resetting head and count empties the ring; the old bytes stay until overwritten. */
    unit->recordHead = 0;
    unit->recordCount = 0;
    KeReleaseSpinLock(&StandIn.lock, irql);

    StandInFailOpen(unit, open, STATUS_DEVICE_NOT_CONNECTED);
    if (was)
        DbgPrint("velmarstandin: unit %lu: instrument left\n", (unsigned long)unit->index);
}

void StandInForgetInterfaces(STANDIN_UNIT* unit)
{
    ULONG i;

    StandInLockUnit(unit);
    SwitchOffAll(unit, NULL);
    /* The links are freed only after SwitchOffAll, which still passes them to the system. Zeroing
       the count then keeps later calls away from the freed strings. */
    for (i = 0; i < unit->interfaceCount; ++i)
        RtlFreeUnicodeString(&unit->interfaces[i].link);
    unit->interfaceCount = 0;
    StandInUnlockUnit(unit);
}
