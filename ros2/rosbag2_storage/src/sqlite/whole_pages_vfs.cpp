/*
 * Wraps SQLite's default VFS so that a main database file reports its size rounded down to a whole
 * number of its own pages. whole_pages_vfs builds and registers the wrapper once. open places the
 * default VFS's file right after each File record, reads the page size from the header and
 * forwards every I/O call to that file. Only the size is changed, and journals and other files
 * keep their true size.
 */
#include "whole_pages_vfs.hpp"

#include <sqlite3.h>

namespace rosbag2_storage
{
	namespace
	{
		/// The file the default VFS opened lies right behind this one.
		struct File
		{
			// Must stay first, so the sqlite3_file pointer SQLite holds is also a File pointer.
			sqlite3_file base;
			// Points into the same allocation, just past this record.
			sqlite3_file* real;
			// 0 when unknown or not a main database; sizes then pass through unchanged.
			sqlite3_int64 page_size;
		};

		sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

		int file_size(sqlite3_file* file, sqlite3_int64* size)
		{
			const int rc = real(file)->pMethods->xFileSize(real(file), size);
			const sqlite3_int64 page = reinterpret_cast<File*>(file)->page_size;
			// Example: with a page of 4096 and a 10000-byte file, 10000 % 4096 = 1808, so 8192 is
			// reported and the partial page lies past the end.
			if (rc == SQLITE_OK && page > 0)
				*size -= *size % page;
			return rc;
		}

		// Version 1: no shared memory (no write-ahead log through this VFS) and no mapping.
		const sqlite3_io_methods methods = {
			1,
			[](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
			[](sqlite3_file* f, void* buffer, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), buffer, n, at); },
			[](sqlite3_file* f, const void* buffer, int n, sqlite3_int64 at) { return real(f)->pMethods->xWrite(real(f), buffer, n, at); },
			[](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
			[](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
			file_size,
			[](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
			[](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
			[](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
			[](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
			[](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
			[](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
			nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		};

		int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* opened, int flags, int* out_flags)
		{
			auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
			File* file = reinterpret_cast<File*>(opened);
			// Stays null until the default open succeeds, so SQLite does not call xClose on a file
			// that failed to open.
			file->base.pMethods = nullptr;
			file->real = reinterpret_cast<sqlite3_file*>(file + 1);
			file->page_size = 0;
			const int rc = base->xOpen(base, name, file->real, flags, out_flags);
			if (rc != SQLITE_OK)
				return rc;
			// The page size of the database (header bytes 16 and 17; 1 stands for 65536).
			unsigned char size[2] = {};
			if ((flags & SQLITE_OPEN_MAIN_DB) && file->real->pMethods->xRead(file->real, size, 2, 16) == SQLITE_OK)
				file->page_size = size[0] == 0 && size[1] == 1 ? 65536 : (size[0] << 8 | size[1]);
			file->base.pMethods = &methods;
			return SQLITE_OK;
		}
	}

	const char* whole_pages_vfs()
	{
		static sqlite3_vfs vfs = [] {
			sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
			sqlite3_vfs made = *base;
			// Room for the File record plus the default VFS's own file behind it.
			made.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
			made.zName = "rosbag2-whole-pages";
			// open finds the default VFS here to forward to.
			made.pAppData = base;
			made.pNext = nullptr;
			made.xOpen = open;
			return made;
		}();
		// Registered only once and not as the default VFS; if that fails, callers get nullptr
		// instead of a name.
		static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
		return registered ? vfs.zName : nullptr;
	}
}
