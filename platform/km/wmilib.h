// The WMI library: a driver describes its data blocks in a WMILIB_CONTEXT and hands its
// IRP_MJ_SYSTEM_CONTROL requests to WmiSystemControl, which checks and routes them to its callbacks;
// the callbacks finish query requests with WmiCompleteRequest. IoWMIRegistrationControl registers a
// device as a WMI data provider.
//
// The requests of this layer carry the data itself: Parameters.WMI.DataPath points to the GUID of the
// block, Buffer and BufferSize are the data area, and the instance is always instance 0 (one instance per
// device). A CHANGE_SINGLE_ITEM buffer starts with the ULONG item id followed by the value; an
// EXECUTE_METHOD buffer starts with the ULONG method id followed by the input, and the output is written
// from the start of the buffer.
#pragma once

#include "io.h"
#include "ntdef.h"

// ---- Minor functions of IRP_MJ_SYSTEM_CONTROL -------------------------------------------------------------
constexpr UCHAR IRP_MN_QUERY_ALL_DATA = 0x00;
constexpr UCHAR IRP_MN_QUERY_SINGLE_INSTANCE = 0x01;
constexpr UCHAR IRP_MN_CHANGE_SINGLE_INSTANCE = 0x02;
constexpr UCHAR IRP_MN_CHANGE_SINGLE_ITEM = 0x03;
constexpr UCHAR IRP_MN_ENABLE_EVENTS = 0x04;
constexpr UCHAR IRP_MN_DISABLE_EVENTS = 0x05;
constexpr UCHAR IRP_MN_ENABLE_COLLECTION = 0x06;
constexpr UCHAR IRP_MN_DISABLE_COLLECTION = 0x07;
constexpr UCHAR IRP_MN_REGINFO = 0x08;
constexpr UCHAR IRP_MN_EXECUTE_METHOD = 0x09;
constexpr UCHAR IRP_MN_REGINFO_EX = 0x0B;

// ---- Registration --------------------------------------------------------------------------------------------
// Flags of a GUID entry and of the registration information.
constexpr ULONG WMIREG_FLAG_EXPENSIVE = 0x00000001;
constexpr ULONG WMIREG_FLAG_INSTANCE_LIST = 0x00000004;
constexpr ULONG WMIREG_FLAG_INSTANCE_BASENAME = 0x00000008;
constexpr ULONG WMIREG_FLAG_INSTANCE_PDO = 0x00000020;
constexpr ULONG WMIREG_FLAG_EVENT_ONLY_GUID = 0x00000040;

// Actions of IoWMIRegistrationControl.
constexpr ULONG WMIREG_ACTION_REGISTER = 1;
constexpr ULONG WMIREG_ACTION_DEREGISTER = 2;
constexpr ULONG WMIREG_ACTION_REREGISTER = 3;
constexpr ULONG WMIREG_ACTION_UPDATE_GUIDS = 4;

// Registers (or deregisters) DeviceObject as a WMI data provider; its requests then carry it as their
// ProviderId. STATUS_INVALID_PARAMETER for an unknown action, for registering a registered device and for
// any other action on an unregistered one. IRQL PASSIVE_LEVEL.
NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action);

// ---- The library ---------------------------------------------------------------------------------------------
struct WMIGUIDREGINFO {
  LPCGUID Guid;
  ULONG InstanceCount;
  ULONG Flags;  // WMIREG_FLAG_*
};
using PWMIGUIDREGINFO = WMIGUIDREGINFO*;

enum WMIENABLEDISABLECONTROL { WmiEventControl, WmiDataBlockControl };

// The registration information of the device: flags (WMIREG_FLAG_*), the driver's registry path, and with
// WMIREG_FLAG_INSTANCE_PDO the PDO whose instance names the data blocks.
using WMI_QUERY_REGINFO_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PULONG RegFlags,
                                            PUNICODE_STRING InstanceName, PUNICODE_STRING* RegistryPath,
                                            PUNICODE_STRING MofResourceName, PDEVICE_OBJECT* Pdo);
using PWMI_QUERY_REGINFO = WMI_QUERY_REGINFO_CALLBACK*;
// Fills InstanceCount instances from InstanceIndex into Buffer (BufferAvail bytes), their sizes into
// InstanceLengthArray, and finishes with WmiCompleteRequest.
using WMI_QUERY_DATABLOCK_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                              ULONG InstanceIndex, ULONG InstanceCount, PULONG InstanceLengthArray,
                                              ULONG BufferAvail, PUCHAR Buffer);
using PWMI_QUERY_DATABLOCK = WMI_QUERY_DATABLOCK_CALLBACK*;
// Sets a whole instance / one item of it; finishes with WmiCompleteRequest.
using WMI_SET_DATABLOCK_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                            ULONG InstanceIndex, ULONG BufferSize, PUCHAR Buffer);
using PWMI_SET_DATABLOCK = WMI_SET_DATABLOCK_CALLBACK*;
using WMI_SET_DATAITEM_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                           ULONG InstanceIndex, ULONG DataItemId, ULONG BufferSize, PUCHAR Buffer);
using PWMI_SET_DATAITEM = WMI_SET_DATAITEM_CALLBACK*;
// Runs method MethodId with InBufferSize bytes of input in Buffer, writing at most OutBufferSize bytes of
// output there; finishes with WmiCompleteRequest.
using WMI_EXECUTE_METHOD_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                             ULONG InstanceIndex, ULONG MethodId, ULONG InBufferSize,
                                             ULONG OutBufferSize, PUCHAR Buffer);
using PWMI_EXECUTE_METHOD = WMI_EXECUTE_METHOD_CALLBACK*;
// Enables or disables the events or the collection of a block; finishes with WmiCompleteRequest.
using WMI_FUNCTION_CONTROL_CALLBACK = NTSTATUS(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                               WMIENABLEDISABLECONTROL Function, BOOLEAN Enable);
using PWMI_FUNCTION_CONTROL = WMI_FUNCTION_CONTROL_CALLBACK*;

struct WMILIB_CONTEXT {
  ULONG GuidCount;
  PWMIGUIDREGINFO GuidList;
  PWMI_QUERY_REGINFO QueryWmiRegInfo;
  PWMI_QUERY_DATABLOCK QueryWmiDataBlock;
  PWMI_SET_DATABLOCK SetWmiDataBlock;
  PWMI_SET_DATAITEM SetWmiDataItem;
  PWMI_EXECUTE_METHOD ExecuteWmiMethod;
  PWMI_FUNCTION_CONTROL WmiFunctionControl;
};
using PWMILIB_CONTEXT = WMILIB_CONTEXT*;

// What became of a request handed to WmiSystemControl, and what the driver does next:
//   IrpProcessed     completed (or pending in a callback): nothing more;
//   IrpNotCompleted  processed, IoStatus set, not completed: the driver completes it;
//   IrpNotWmi        not a WMI request: the driver handles it as any other system-control request;
//   IrpForward       a WMI request for another provider: the driver passes it down untouched.
enum SYSCTL_IRP_DISPOSITION { IrpProcessed, IrpNotCompleted, IrpNotWmi, IrpForward };
using PSYSCTL_IRP_DISPOSITION = SYSCTL_IRP_DISPOSITION*;

// Routes an IRP_MJ_SYSTEM_CONTROL request for DeviceObject (IRQL PASSIVE_LEVEL):
//   - a minor function that is not WMI's: IrpNotWmi; a ProviderId other than DeviceObject: IrpForward;
//     both leave the request alone and return its current status;
//   - IRP_MN_REGINFO(_EX): QueryWmiRegInfo, IrpNotCompleted with its status;
//   - a GUID not in GuidList: completed with STATUS_WMI_GUID_NOT_FOUND;
//   - queries: QueryWmiDataBlock (all instances, or instance 0); changes: SetWmiDataBlock /
//     SetWmiDataItem; methods: ExecuteWmiMethod; each missing callback completes the request with
//     STATUS_INVALID_DEVICE_REQUEST;
//   - enable/disable of events or collection: WmiFunctionControl, or IrpNotCompleted with success when
//     there is none.
// Returns what the callback returned. A callback that finishes later marks the request pending
// (IoMarkIrpPending) and returns STATUS_PENDING, as a dispatch routine would.
NTSTATUS WmiSystemControl(PWMILIB_CONTEXT WmiLibInfo, PDEVICE_OBJECT DeviceObject, PIRP Irp,
                          PSYSCTL_IRP_DISPOSITION IrpDisposition);

// Completes a request a callback received: Status with BufferUsed bytes of result. STATUS_BUFFER_TOO_SMALL,
// or a success using more than the buffer holds, completes with STATUS_BUFFER_TOO_SMALL and the size
// needed (BufferUsed) in Information; another error reports no bytes. Returns the status completed with.
NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status, ULONG BufferUsed,
                            CCHAR PriorityBoost);
