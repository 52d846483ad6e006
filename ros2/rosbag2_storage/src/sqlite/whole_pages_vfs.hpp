#pragma once

namespace rosbag2_storage
{
	/// The name of a SQLite VFS over the default one under which a database file ends at its last
	/// whole page: a file cut inside a page would otherwise be read with that page's missing bytes
	/// as zeros, passing on messages whose payload ends in zeros instead of saying they are lost.
	const char* whole_pages_vfs();
}
