# The application package: one Cap'n Proto message (standard stream framing,
# not packed) whose root is an Application.
#
# The ordinals and types below fix the wire layout; the positions noted on
# each field are what the Cap'n Proto layout rules give for them (data bytes
# within the struct's data section, pointer index within its pointer
# section). Reordering or retyping a field breaks every existing package.
# The 64-bit ids never appear on the wire.

@0x8273db9098a2edb6;

$import "/capnp/c++.capnp".namespace("zyr::package::schema");

enum BlobCodec {
  raw @0;   # data holds the bytes themselves
  zstd @1;  # data holds zstd frames whose decoded content is the bytes
}

# One deduplicated piece of content, addressed by its SHA-256.
# Data section 2 words, 2 pointers.
struct Blob {
  sha256 @0 :Data;              # pointer 0: SHA-256 of the decoded bytes
  uncompressedSize @1 :UInt64;  # data 0-7: zstd output capacity; unused for raw
  codec @2 :BlobCodec;          # data 8-9
  data @3 :Data;                # pointer 1: the stored bytes
}

# One loadable piece of a tile's memory. Data section 4 words, no pointers.
struct Segment {
  address @0 :UInt32;     # data 0-3
  memorySize @1 :UInt32;  # data 4-7
  blobIndex @2 :UInt32;   # data 8-11
  blobOffset @3 :UInt64;  # data 16-23
  fileSize @4 :UInt32;    # data 12-15
  flags @5 :UInt32;       # data 24-27
}

# The memory image of one physical tile. Data section 2 words, 1 pointer.
struct TileImage {
  physicalTile @0 :UInt32;       # data 0-3
  entryPoint @1 :UInt32;         # data 4-7
  segments @2 :List(Segment);    # pointer 0
  commandAddress @3 :UInt32;     # data 8-11
  diagnosticAddress @4 :UInt32;  # data 12-15
}

# One contiguous piece of a binding in one tile's memory.
# Data section 3 words, no pointers.
struct RegionSlice {
  tile @0 :UInt32;        # data 0-3
  tileAddress @1 :UInt32; # data 4-7
  fileOffset @2 :UInt64;  # data 8-15
  size @3 :UInt64;        # data 16-23
}

# A named input, output or weight. No data section, 4 pointers.
struct Binding {
  name @0 :Text;                 # pointer 0
  dtype @1 :Text;                # pointer 1
  shape @2 :List(UInt32);        # pointer 2
  slices @3 :List(RegionSlice);  # pointer 3
}

# One page of host memory. Data section 2 words, no pointers.
struct HostPage {
  index @0 :UInt32;  # data 0-3
  size @1 :UInt64;   # data 8-15
}

# One piece of a host call's data in a host page.
# Data section 4 words, no pointers.
struct HostSlice {
  page @0 :UInt32;        # data 0-3
  pageOffset @1 :UInt64;  # data 8-15
  fileOffset @2 :UInt64;  # data 16-23
  size @3 :UInt64;        # data 24-31
}

# One operation the host can ask the application to perform.
# Data section 2 words, 5 pointers.
struct HostCall {
  name @0 :Text;                     # pointer 0
  command @1 :UInt32;                # data 0-3
  phases @2 :UInt32;                 # data 4-7
  inputs @3 :List(HostSlice);        # pointer 1
  outputs @4 :List(HostSlice);       # pointer 2
  invocations @5 :UInt32 = 1;        # data 8-11, stored XOR 1
  inputBatchEnds @6 :List(UInt32);   # pointer 3
  outputBatchEnds @7 :List(UInt32);  # pointer 4
}

# The host exchange protocol. Data section 2 words, 3 pointers.
struct HostExchange {
  startupMark @0 :UInt32;       # data 0-3
  commandPage @1 :UInt32;       # data 4-7
  commandOffset @2 :UInt64;     # data 8-15
  pages @3 :List(HostPage);     # pointer 0
  attachOrder @4 :List(UInt32); # pointer 1
  calls @5 :List(HostCall);     # pointer 2
}

# A named entry of the application. Data section 1 word, 1 pointer.
struct EntryPoint {
  name @0 :Text;             # pointer 0
  command @1 :UInt32;        # data 0-3
  externalSyncs @2 :UInt32;  # data 4-7
}

# One configuration register write. Data section 1 word, no pointers.
struct DeviceConfigWrite {
  offset @0 :UInt32;  # data 0-3
  value @1 :UInt32;   # data 4-7
}

# The root. Data section 2 words, 11 pointers.
struct Application {
  schemaVersion @0 :UInt32;                          # data 0-3, must be 2
  compilerVersion @1 :Text;                          # pointer 0
  target @2 :Text;                                   # pointer 1, must be "zyr21"
  tileMemoryBase @3 :UInt32;                         # data 4-7, must be 0x4c000
  tileMemorySize @4 :UInt32;                         # data 8-11, must be 0x9c000
  blobs @5 :List(Blob);                              # pointer 2
  tiles @6 :List(TileImage);                         # pointer 3
  inputs @7 :List(Binding);                          # pointer 4
  outputs @8 :List(Binding);                         # pointer 5
  weights @9 :List(Binding);                         # pointer 6
  hostExchange @10 :HostExchange;                    # pointer 7, absent reads as empty
  entryPoints @11 :List(EntryPoint);                 # pointer 8
  buildDigest @12 :Data;                             # pointer 9
  deviceConfigWrites @13 :List(DeviceConfigWrite);   # pointer 10
}
