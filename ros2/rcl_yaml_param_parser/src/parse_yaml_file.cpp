// rcl_parse_yaml_file: read the file, parse it completely, and only then touch the caller's
// structure, so that a broken file leaves it as it was.

#include <rcl_yaml_param_parser/parser.h>
#include <rcutils/error_handling.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "params_struct.hpp"

using namespace rcl_yaml_param_parser_impl;

namespace
{
	void setError(const std::string& message)
	{
		RCUTILS_SET_ERROR_MSG(message.c_str());
	}

	// Reads the whole file in binary mode so the bytes reach the parser unchanged; is_directory
	// uses the non-throwing overload, and an error there falls through to the open attempt.
	bool readFile(const char* path, std::string& text)
	{
		std::error_code error;
		if (std::filesystem::is_directory(path, error))
		{
			setError(std::string("Error opening YAML file, file path: ") + path + " is a directory");
			return false;
		}
		std::ifstream stream(path, std::ios::binary);
		if (!stream)
		{
			setError(std::string("Error opening YAML file, file path: ") + path);
			return false;
		}
		text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
		// Only bad() means a read failure; reaching the end of the file is the normal stop.
		if (stream.bad())
		{
			setError(std::string("Error reading YAML file, file path: ") + path);
			return false;
		}
		return true;
	}
}

// The caller's structure is changed only by mergeIntoParams after the whole file has parsed; a
// memory failure there can still leave part of the file merged.
extern "C" bool rcl_parse_yaml_file(const char* file_path, rcl_params_t* params_st)
{
	RCUTILS_CHECK_FOR_NULL_WITH_MSG(file_path, "YAML file path is NULL", return false);
	RCUTILS_CHECK_FOR_NULL_WITH_MSG(params_st, "Pass an initialized parameter structure", return false);
	RCUTILS_CHECK_ALLOCATOR_WITH_MSG(&params_st->allocator, "invalid allocator", return false);
	try
	{
		std::string text;
		if (!readFile(file_path, text))
			return false;
		ParameterFile file = readParameterFile(text);
		if (!mergeIntoParams(file, *params_st))
		{
			setError("Error allocating mem");
			return false;
		}
		return true;
	}
	catch (const ParameterFileError& error)
	{
		// Parser errors keep their own message with the file path added.
		setError(std::string(error.what()) + " in file " + file_path);
	}
	catch (const std::bad_alloc&)
	{
		// bad_alloc derives from std::exception, so it has to be caught first to get the memory
		// message.
		setError("Error allocating mem");
	}
	catch (const std::exception& error)
	{
		setError(std::string("Error parsing YAML file ") + file_path + ": " + error.what());
	}
	return false;
}
