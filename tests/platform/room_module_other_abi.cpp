// A module from another build: its interface revision differs from the app's.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int kv_room_module_abi()
{
    return -1;
}

extern "C" Q_DECL_EXPORT void *kv_room_module_create(const void *)
{
    qFatal("a module of another revision must never be called");
    return nullptr;
}

extern "C" Q_DECL_EXPORT bool kv_room_module_warm_up(int)
{
    qFatal("a module of another revision must never be called");
    return false;
}

extern "C" Q_DECL_EXPORT void kv_room_module_prepare_join(const void *)
{
    qFatal("a module of another revision must never be called");
}
