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
