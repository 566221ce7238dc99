// Makes the module one that the system keeps mapped once it was loaded: a
// symbol of unique binding (a template's inline static member) pins it, so
// only a fresh copy of the module starts from fresh state.

template <typename T> struct Pin {
    static inline int count = 0;
};

extern "C" __attribute__((visibility("default"))) int* testres_pin() { return &Pin<int>::count; }
