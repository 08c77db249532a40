#ifndef LBCORE_MEMORYPOOL_H
#define LBCORE_MEMORYPOOL_H
// CMemoryPool: the single allocation point of the system's long-lived and frequently created
// objects. Every class derived from CMemoryPool::CMemoryPoolManaged is allocated and freed
// through it. Small blocks (the notifications handed between threads on every command, made on
// one thread and freed on another) are kept on a bounded free list for reuse, so that the
// steady stream of commands costs no heap allocation for them; larger ones come from the heap.
// allocate and free may be called from any thread.
#include <cstddef>
#include <new>

namespace LbCore {

class CMemoryPool {
public:
    class CMemoryPoolManaged {
    public:
        virtual ~CMemoryPoolManaged() { }
        static void* operator new(std::size_t size);
        static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
        static void operator delete(void* pointer) noexcept;
        static void operator delete(void* pointer, const std::nothrow_t&) noexcept;
    };

    static CMemoryPool& getInstance();

    // The three further arguments are zero in the system and have no effect.
    void* allocate(std::size_t size, int reserved1 = 0, int reserved2 = 0, int reserved3 = 0);
    void free(void* pointer);

private:
    CMemoryPool() { }
    ~CMemoryPool();
};

} // namespace LbCore

#endif
