// The host's side of the filter interface: records, procedure types,
// selectors and codes, as the plug-in sees them. Self-contained on purpose:
// the portable core and the host side include it without windows.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Zero is success; the failure codes defined below are negative.
typedef int16_t OSErr;
// Here too the callers take zero as success and anything else as failure.
typedef int32_t SPErr;
// One byte wide, unlike the four-byte BOOL of Windows, so the two cannot be swapped in a host
// record or signature.
typedef uint8_t Boolean;
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescriptorTypeID;
typedef uint32_t DescriptorEnumID;
typedef uint32_t DescriptorEnumTypeID;
typedef uint32_t DescriptorUnitID;
typedef uint32_t DescriptorClassID;
typedef uint32_t DescriptorFormID;
// As a parameter this decays to int32_t*, so the callee is given no length.
typedef int32_t DescriptorKeyIDArray[];

// Host memory: an opaque double pointer, as hosts hand them out.
typedef char** Handle;
typedef Handle PIDescriptorHandle;
typedef void* PIReadDescriptor;
typedef void* PIWriteDescriptor;
typedef void* SPPluginRef;
typedef void* SPAccessRef;
// Kept as void* so that this header does not need windows.h.
typedef void* ModuleHandle;  // HINSTANCE on Windows

// The selector also decides what PluginMain's untyped record is: an AboutRecord for
// filterSelectorAbout, a FilterRecord for the rest.
enum : int16_t {
  filterSelectorAbout = 0,
  filterSelectorParameters = 1,
  filterSelectorPrepare = 2,
  filterSelectorStart = 3,
  filterSelectorContinue = 4,
  filterSelectorFinish = 5,
};

// Reported through PluginMain's result pointer. An unknown selector yields filterBadParameters.
enum : OSErr {
  noErr = 0,
  memFullErr = -108,
  userCanceledErr = -128,
  filterBadParameters = -30100,
};

// playInfo and recordInfo values.
enum : int16_t {
  // Sent by the host to say how to behave during playback.
  plugInDialogDontDisplay = 0,
  plugInDialogDisplay = 1,
  plugInDialogSilent = 2,
};
// Sent back by the plug-in when recording. The numbers overlap with playInfo but mean different
// things: 0 is Optional here and DontDisplay there.
enum : int16_t {
  plugInDialogOptional = 0,
  plugInDialogRequired = 1,
  plugInDialogNone = 2,
};

// The order is top, left, bottom, right, not x before y; positional initialisers depend on it.
struct Rect {  // the host's 16-bit rectangle
  int16_t top, left, bottom, right;
};

// Height is bottom minus top: VRect{0, 0, 10, 20} is 10 rows of 20 columns, and all zeros is
// empty.
struct VRect {  // bottom and right exclusive
  int32_t top, left, bottom, right;
};

// Vertical comes first, so a positional initialiser takes the row before the column.
struct Point {
  int16_t v, h;
};

struct VPoint {
  int32_t v, h;
};

struct PlatformData {
  void* hwnd;  // HWND of the host window that owns the plug-in's windows
};

// Wide twins of the record's 16-bit fields. The flag travels from plug-in to host, and
// UsingBigDocument also reads it to choose between the two sets.
struct BigDocumentStruct {
  int32_t PluginUsing32BitCoordinates;
  VPoint imageSize32;
  VRect filterRect32;
  VRect inRect32;
  VRect outRect32;
  VRect maskRect32;
  VRect floatCoord32;
  VPoint wholeSize32;
};

typedef Boolean (*TestAbortProc)(void);
// Only the ratio matters: 50 of 200 is a quarter done.
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef OSErr (*AdvanceStateProc)(void);

// StoreParameterBlock treats a null handle as out of memory.
typedef Handle (*NewPIHandleProc)(int32_t size);
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32_t (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32_t newSize);
// Gives the address of the handle's bytes, to be used only until the matching unlock.
typedef char* (*LockPIHandleProc)(Handle h, Boolean moveHigh);
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32_t size);
typedef void (*DisposeRegularHandleProc)(Handle h);

// The host fills this table in, so member order and types are a binary contract. Version and count
// lead, which lets them be checked before any pointer is read.
struct HandleProcs {
  int16_t handleProcsVersion;
  int16_t numHandleProcs;
  NewPIHandleProc newProc;
  DisposePIHandleProc disposeProc;
  GetPIHandleSizeProc getSizeProc;
  SetPIHandleSizeProc setSizeProc;
  LockPIHandleProc lockProc;
  UnlockPIHandleProc unlockProc;
  RecoverSpaceProc recoverSpaceProc;
  DisposeRegularHandleProc disposeRegularHandleProc;
};
// Eight covers every pointer in HandleProcs, from newProc to disposeRegularHandleProc.
enum : int16_t { kCurrentHandleProcsVersion = 1, kMinHandleProcs = 8 };

// Scripting descriptors.
typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle, DescriptorKeyIDArray);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor);
// Steps to the next key on each call; a zero return means that none are left.
typedef Boolean (*GetKeyProc)(PIReadDescriptor, DescriptorKeyID* key, DescriptorTypeID* type,
                              int32_t* flags);
typedef OSErr (*GetIntegerProc)(PIReadDescriptor, int32_t*);
typedef OSErr (*GetFloatProc)(PIReadDescriptor, double*);
typedef OSErr (*GetUnitFloatProc)(PIReadDescriptor, DescriptorUnitID*, double*);
typedef OSErr (*GetBooleanProc)(PIReadDescriptor, Boolean*);
typedef OSErr (*GetTextProc)(PIReadDescriptor, Handle*);
typedef OSErr (*GetAliasProc)(PIReadDescriptor, Handle*);
typedef OSErr (*GetEnumeratedProc)(PIReadDescriptor, DescriptorEnumID*);
typedef OSErr (*GetClassProc)(PIReadDescriptor, DescriptorTypeID*);
typedef OSErr (*GetSimpleReferenceProc)(PIReadDescriptor, void*);
typedef OSErr (*GetObjectProc)(PIReadDescriptor, DescriptorClassID*, PIDescriptorHandle*);
typedef OSErr (*GetCountProc)(PIReadDescriptor, uint32_t*);
typedef OSErr (*GetStringProc)(PIReadDescriptor, unsigned char*);
// The two int32_t values are the lower and upper bounds. A stored 1200 read with bounds 0 and 1023
// arrives as 1023.
typedef OSErr (*GetPinnedIntegerProc)(PIReadDescriptor, int32_t, int32_t, int32_t*);
// The bounds and the result all pass by pointer, as doubles do throughout these tables.
typedef OSErr (*GetPinnedFloatProc)(PIReadDescriptor, const double*, const double*, double*);
typedef OSErr (*GetPinnedUnitFloatProc)(PIReadDescriptor, const double*, const double*,
                                        DescriptorUnitID*, double*);

// Member order is fixed by the host. DescriptorProcsAvailable lists these pointers by name, so a
// new member needs an entry there and a higher kMinReadDescriptorProcs.
struct ReadDescriptorProcs {
  int16_t readDescriptorProcsVersion;
  int16_t numReadDescriptorProcs;
  OpenReadDescriptorProc openReadDescriptorProc;
  CloseReadDescriptorProc closeReadDescriptorProc;
  GetKeyProc getKeyProc;
  GetIntegerProc getIntegerProc;
  GetFloatProc getFloatProc;
  GetUnitFloatProc getUnitFloatProc;
  GetBooleanProc getBooleanProc;
  GetTextProc getTextProc;
  GetAliasProc getAliasProc;
  GetEnumeratedProc getEnumeratedProc;
  GetClassProc getClassProc;
  GetSimpleReferenceProc getSimpleReferenceProc;
  GetObjectProc getObjectProc;
  GetCountProc getCountProc;
  GetStringProc getStringProc;
  GetPinnedIntegerProc getPinnedIntegerProc;
  GetPinnedFloatProc getPinnedFloatProc;
  GetPinnedUnitFloatProc getPinnedUnitFloatProc;
};

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
// Delivers the finished descriptor through the second argument; CloseScriptWriter then stores it
// in the record for the host.
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor, PIDescriptorHandle*);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor, DescriptorKeyID, int32_t);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor, DescriptorKeyID, const double*);
typedef OSErr (*PutUnitFloatProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorUnitID,
                                  const double*);
typedef OSErr (*PutBooleanProc)(PIWriteDescriptor, DescriptorKeyID, Boolean);
typedef OSErr (*PutTextProc)(PIWriteDescriptor, DescriptorKeyID, Handle);
typedef OSErr (*PutAliasProc)(PIWriteDescriptor, DescriptorKeyID, Handle);
typedef OSErr (*PutEnumeratedProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID,
                                   DescriptorEnumID);
typedef OSErr (*PutClassProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID);
typedef OSErr (*PutSimpleReferenceProc)(PIWriteDescriptor, DescriptorKeyID, const void*);
typedef OSErr (*PutObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorClassID,
                               PIDescriptorHandle);
typedef OSErr (*PutCountProc)(PIWriteDescriptor, DescriptorKeyID, uint32_t);
typedef OSErr (*PutStringProc)(PIWriteDescriptor, DescriptorKeyID, const unsigned char*);
typedef OSErr (*PutScopedClassProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorTypeID);
typedef OSErr (*PutScopedObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescriptorClassID,
                                     PIDescriptorHandle);

// Bound to the host's layout like the read table, and paired with kMinWriteDescriptorProcs in the
// same way.
struct WriteDescriptorProcs {
  int16_t writeDescriptorProcsVersion;
  int16_t numWriteDescriptorProcs;
  OpenWriteDescriptorProc openWriteDescriptorProc;
  CloseWriteDescriptorProc closeWriteDescriptorProc;
  PutIntegerProc putIntegerProc;
  PutFloatProc putFloatProc;
  PutUnitFloatProc putUnitFloatProc;
  PutBooleanProc putBooleanProc;
  PutTextProc putTextProc;
  PutAliasProc putAliasProc;
  PutEnumeratedProc putEnumeratedProc;
  PutClassProc putClassProc;
  PutSimpleReferenceProc putSimpleReferenceProc;
  PutObjectProc putObjectProc;
  PutCountProc putCountProc;
  PutStringProc putStringProc;
  PutScopedClassProc putScopedClassProc;
  PutScopedObjectProc putScopedObjectProc;
};

// Versions are compared for equality, counts as minimums. 18 and 16 are the numbers of procedure
// pointers in the read and write tables.
enum : int16_t {
  kCurrentDescriptorParametersVersion = 0,
  kCurrentReadDescriptorProcsVersion = 0,
  kCurrentWriteDescriptorProcsVersion = 0,
  kMinReadDescriptorProcs = 18,
  kMinWriteDescriptorProcs = 16,
};

// The write table comes before the read table. With natural alignment two padding bytes follow the
// three int16_t fields, which puts descriptor at offset 8.
struct PIDescriptorParameters {
  int16_t descriptorParametersVersion;
  int16_t playInfo;
  int16_t recordInfo;
  // Replaced or cleared by the script closers, which dispose of the old handle, so no copy of it
  // should be kept across them.
  PIDescriptorHandle descriptor;
  WriteDescriptorProcs* writeDescriptorProcs;
  ReadDescriptorProcs* readDescriptorProcs;
};

// The basic suite and the module-access suite.
struct SPBasicSuite {
  // Each successful acquisition is balanced by one ReleaseSuite with the same name and version.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  Boolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  SPErr (*ReallocateBlock)(void* block, size_t newSize, void** newblock);
  SPErr (*Undefined)(void);
};

// LookUpModuleInstance takes resourceInstance when it is set and defaultInstance otherwise.
struct SPPlatformAccessInfo {
  ModuleHandle defaultInstance;   // the module as loaded
  ModuleHandle resourceInstance;  // where its resources are, when elsewhere
};

#define kSPAccessSuite "SP Access Suite"
enum : int32_t { kSPAccessSuiteVersion = 3 };

// Cast from the untyped pointer AcquireSuite returns, so the member order must match the version
// requested above.
struct SPAccessSuite {
  SPErr (*AcquireAccess)(SPPluginRef plugin, SPAccessRef* access);
  SPErr (*ReleaseAccess)(SPAccessRef access);
  SPErr (*GetPluginAccess)(SPPluginRef plugin, SPAccessRef* access);
  SPErr (*GetAccessInfo)(SPAccessRef access, SPPlatformAccessInfo* info);
};

// Memory shared by host and plug-in: some fields bring input, others carry the plug-in's requests
// back. Reordering or resizing a field shifts all that follow it.
struct FilterRecord {
  int32_t serialNumber;
  TestAbortProc abortProc;
  ProgressProc progressProc;
  // Filled by StoreParameterBlock only when null; a handle already here is left alone.
  Handle parameters;
  Point imageSize;
  int16_t planes;
  // Read it through ReadFilterRect, which switches to the 32-bit twin when that is in use.
  Rect filterRect;
  int32_t maxSpace;
  int32_t bufferSpace;
  Rect inRect;
  int16_t inLoPlane;
  int16_t inHiPlane;
  Rect outRect;
  int16_t outLoPlane;
  int16_t outHiPlane;
  void* inData;
  // Distance in bytes from one row to the next, which can be more than the pixels of a row occupy.
  int32_t inRowBytes;
  void* outData;
  int32_t outRowBytes;
  int16_t imageMode;
  AdvanceStateProc advanceState;
  HandleProcs* handleProcs;
  int16_t inTileHeight;
  int16_t inTileWidth;
  int16_t outTileHeight;
  int16_t outTileWidth;
  PlatformData* platformData;
  SPBasicSuite* sSPBasic;
  SPPluginRef plugInRef;
  int32_t depth;
  // May be null, which DescriptorProcsAvailable reports as no scripting.
  PIDescriptorParameters* descriptorParameters;
  // Null on hosts without 32-bit coordinates, so test it before use.
  BigDocumentStruct* bigDocumentData;
};

// Not a prefix of FilterRecord: platformData is first here, where FilterRecord has serialNumber.
// Casting to the wrong type would misread every field.
struct AboutRecord {
  PlatformData* platformData;
  SPBasicSuite* sSPBasic;
  SPPluginRef plugInRef;
};

// Same signature as PluginMain. data points to an integer slot, 0 before the first filter call and
// afterwards the InstanceState address.
typedef void (*PluginMainProc)(int16_t selector, void* record, intptr_t* data, int16_t* result);

// Image modes, as the host's imageMode field numbers them.
enum : int16_t { plugInModeRGBColor = 3, plugInModeRGB48 = 17, plugInModeRGB96 = 22 };

}  // extern "C"

// Four-character codes: the first character is the most significant byte.
constexpr uint32_t FourCharCode(const char (&s)[5]) {
  // "log2" gives 0x6C6F6732. The uint8_t casts keep characters above 0x7F from sign-extending into
  // the higher bytes, and the array size of 5 accepts just four characters plus the terminator.
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
