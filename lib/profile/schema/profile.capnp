# Profile report: what every tile of the device did over one run.
#
# One message per report file, root `Profile`. Field positions are part of
# the file format (readers and producers outside this project rely on them):
#   Profile       data: schemaVersion bytes 0-3, clockHz bytes 8-15; pointer 0: tiles
#   TileProfile   data: physicalTile bytes 0-3; pointer 0: samples
#   CycleSample   data: startCycle bytes 0-3, endCycle bytes 4-7; pointer 0: step
#   ProfileStep   data: localIndex 0-3, phase 4-7, epoch 8-11, kind 12-13;
#                 pointers: operation 0, kernel 1, metadata 2
#   MetadataEntry pointers: name 0, value 1
# The ordinals below are chosen so that the compiler's layout lands exactly
# on those positions; do not reorder or insert fields.
@0xf57bb2eee31c7f3a;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("zyr::profile::schema");

struct Profile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :List(TileProfile);
}

struct TileProfile {
  physicalTile @0 :UInt32;
  samples @1 :List(CycleSample);
}

struct CycleSample {
  startCycle @0 :UInt32;
  endCycle @1 :UInt32;
  step @2 :ProfileStep;
}

struct ProfileStep {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  kind @3 :StepKind;
  operation @4 :Text;
  kernel @5 :Text;
  metadata @6 :List(MetadataEntry);
}

struct MetadataEntry {
  name @0 :Text;
  value @1 :Text;
}

enum StepKind {
  exchange @0;
  compute @1;
  synchronization @2;
  idle @3;
}
