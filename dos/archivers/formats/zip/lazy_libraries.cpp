// Libraries loaded the first time one of their functions is called: libzip,
// liblzma (LZMA and xz members) and nettle (checking a WinZip AES password).
// Linked in the usual way, libzip and what it needs (libcrypto, liblzma,
// libzstd, libbz2) were loaded and bound at every start of every archiver,
// which took more than half the time of "pkzip --help" and of a small LHarc
// or pkpak run that never reads a ZIP; liblzma and nettle, even linked in,
// ran their CPU probes (CPUID, slow under a hypervisor) before main at every
// start. Each function below stands in for the library's own of the same
// name and type (the library's header declares them; a definition that
// differed would not compile) and hands the call on to it. A library that
// cannot be loaded ends the run the way the dynamic loader would have ended
// it, only later: with the reason on stderr.
#include <dlfcn.h>
#include <lzma.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/drives/archiver_status.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "zkarc: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(zkarc::kExitIo);
}

void* Open(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Fail(std::string("cannot load ") + soname + ": " + ::dlerror());
    return handle;
}

void* Find(void* library, const char* soname, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) Fail(std::string(soname) + " lacks " + name);
    return symbol;
}

void* Libzip(const char* name) {
    static void* const library = Open(ZK_LIBZIP_SONAME);
    return Find(library, ZK_LIBZIP_SONAME, name);
}

void* Liblzma(const char* name) {
    static void* const library = Open(ZK_LIBLZMA_SONAME);
    return Find(library, ZK_LIBLZMA_SONAME, name);
}

void* Nettle(const char* name) {
    static void* const library = Open(ZK_NETTLE_SONAME);
    return Find(library, ZK_NETTLE_SONAME, name);
}

}  // namespace

// The name as the library exports it: nettle's headers rename each function
// (hmac_sha1_update is nettle_hmac_sha1_update), so the macro is expanded
// before it is quoted. What follows the arguments is what the declaration
// promises about exceptions (noexcept), where it promises anything.
#define ZK_SYMBOL_NAME(name) #name
#define ZK_FORWARD(library, result, name, parameters, arguments, ...)                                \
    extern "C" result name parameters __VA_ARGS__ {                                                  \
        static const auto real = reinterpret_cast<decltype(&::name)>(library(ZK_SYMBOL_NAME(name))); \
        return real arguments;                                                                       \
    }
#define ZK_LIBZIP_FORWARD(result, name, parameters, arguments) ZK_FORWARD(Libzip, result, name, parameters, arguments)

ZK_FORWARD(Liblzma, lzma_ret, lzma_code, (lzma_stream * a0, lzma_action a1), (a0, a1), noexcept)
ZK_FORWARD(Liblzma, void, lzma_end, (lzma_stream * a0), (a0), noexcept)
ZK_FORWARD(Liblzma, lzma_ret, lzma_properties_decode,
           (lzma_filter * a0, const lzma_allocator* a1, const uint8_t* a2, size_t a3), (a0, a1, a2, a3), noexcept)
ZK_FORWARD(Liblzma, lzma_ret, lzma_raw_decoder, (lzma_stream * a0, const lzma_filter* a1), (a0, a1), noexcept)
ZK_FORWARD(Liblzma, lzma_ret, lzma_stream_decoder, (lzma_stream * a0, uint64_t a1, uint32_t a2), (a0, a1, a2), noexcept)

ZK_FORWARD(Nettle, void, pbkdf2_hmac_sha1,
           (size_t a0, const uint8_t* a1, unsigned a2, size_t a3, const uint8_t* a4, size_t a5, uint8_t* a6),
           (a0, a1, a2, a3, a4, a5, a6))
ZK_FORWARD(Nettle, void, hmac_sha1_set_key, (struct hmac_sha1_ctx * a0, size_t a1, const uint8_t* a2), (a0, a1, a2))
ZK_FORWARD(Nettle, void, hmac_sha1_update, (struct hmac_sha1_ctx * a0, size_t a1, const uint8_t* a2), (a0, a1, a2))
ZK_FORWARD(Nettle, void, hmac_sha1_digest, (struct hmac_sha1_ctx * a0, size_t a1, uint8_t* a2), (a0, a1, a2))

ZK_LIBZIP_FORWARD(int, zip_close, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_compression_method_supported, (zip_int32_t a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(int, zip_delete, (zip_t * a0, zip_uint64_t a1), (a0, a1))
ZK_LIBZIP_FORWARD(void, zip_discard, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_encryption_method_supported, (zip_uint16_t a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(int, zip_error_code_system, (const zip_error_t* a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_error_code_zip, (const zip_error_t* a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_fini, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_init, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(void, zip_error_set, (zip_error_t * a0, int a1, int a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t* a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_fclose, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_file_add, (zip_t * a0, const char* a1, zip_source_t* a2, zip_flags_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_file_get_external_attributes,
                  (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t* a3, zip_uint32_t* a4),
                  (a0, a1, a2, a3, a4))
ZK_LIBZIP_FORWARD(int, zip_file_rename, (zip_t * a0, zip_uint64_t a1, const char* a2, zip_flags_t a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_replace, (zip_t * a0, zip_uint64_t a1, zip_source_t* a2, zip_flags_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_set_encryption, (zip_t * a0, zip_uint64_t a1, zip_uint16_t a2, const char* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_set_external_attributes,
                  (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3, zip_uint32_t a4), (a0, a1, a2, a3, a4))
ZK_LIBZIP_FORWARD(int, zip_file_set_mtime, (zip_t * a0, zip_uint64_t a1, time_t a2, zip_flags_t a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(const char*, zip_file_strerror, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_file_t*, zip_fopen_index_encrypted, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, const char* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(const char*, zip_get_archive_comment, (zip_t * a0, int* a1, zip_flags_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(const char*, zip_get_name, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * a0, zip_flags_t a1), (a0, a1))
ZK_LIBZIP_FORWARD(const char*, zip_libzip_version, (), ())
ZK_LIBZIP_FORWARD(zip_t*, zip_open, (const char* a0, int a1, int* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * a0, int a1, zip_error_t* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_set_file_compression, (zip_t * a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_source_close, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_source_error, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_file, (zip_t * a0, const char* a1, zip_uint64_t a2, zip_int64_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_file_create,
                  (const char* a0, zip_uint64_t a1, zip_int64_t a2, zip_error_t* a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_filep_create, (FILE * a0, zip_uint64_t a1, zip_int64_t a2, zip_error_t* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(void, zip_source_free, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_function, (zip_t * a0, zip_source_callback a1, void* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_function_create, (zip_source_callback a0, void* a1, zip_error_t* a2),
                  (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_open, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_source_read, (zip_source_t * a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_seek, (zip_source_t * a0, zip_int64_t a1, int a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_stat, (zip_source_t * a0, zip_stat_t* a1), (a0, a1))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_source_tell, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_stat_index, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(void, zip_stat_init, (zip_stat_t * a0), (a0))
ZK_LIBZIP_FORWARD(const char*, zip_strerror, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_unchange, (zip_t * a0, zip_uint64_t a1), (a0, a1))
