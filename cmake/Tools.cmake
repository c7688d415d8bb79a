# External tools are looked up beside the executable first. The build places
# links to the system's copies there so a build tree behaves like an install.
file(MAKE_DIRECTORY ${PARLOWEN_BIN_DIR})
foreach(tool ffmpeg ffprobe)
  find_program(PARLOWEN_${tool}_PATH ${tool})
  if(PARLOWEN_${tool}_PATH)
    file(CREATE_LINK ${PARLOWEN_${tool}_PATH} ${PARLOWEN_BIN_DIR}/${tool} SYMBOLIC)
  else()
    message(WARNING "${tool} not found; imports that need it will report an error")
  endif()
endforeach()

# yt-dlp and deno of the online import, fetched by scripts/fetch-online-tools:
# deno is linked, yt-dlp gets a wrapper that runs it with the system's python3.
set(PARLOWEN_TOOLS_DIR "${CMAKE_SOURCE_DIR}/.tools" CACHE PATH "Where scripts/fetch-online-tools put yt-dlp and deno")
if(EXISTS ${PARLOWEN_TOOLS_DIR}/deno/deno)
  file(CREATE_LINK ${PARLOWEN_TOOLS_DIR}/deno/deno ${PARLOWEN_BIN_DIR}/deno SYMBOLIC)
else()
  message(WARNING "deno not found in ${PARLOWEN_TOOLS_DIR}; run scripts/fetch-online-tools for the online import")
endif()
if(EXISTS ${PARLOWEN_TOOLS_DIR}/yt-dlp/usr/bin/yt-dlp)
  set(PARLOWEN_YTDLP_ROOT ${PARLOWEN_TOOLS_DIR}/yt-dlp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/yt-dlp.in ${PARLOWEN_BIN_DIR}/yt-dlp
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
else()
  message(WARNING "yt-dlp not found in ${PARLOWEN_TOOLS_DIR}; run scripts/fetch-online-tools for the online import")
endif()
