// Stands in for a generated type-support library, so loading and unloading can be observed.
extern "C" int tessaryn_fake_typesupport_marker() { return 42; }
