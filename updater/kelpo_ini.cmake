# The delivered kelpo.ini: the one beside this script (code page 932, CR LF)
# with the publisher's public key in its empty UpdatePublicKey= line, so that
# an installed kelpo checks every description from its first run. Run at
# configure time by updater/CMakeLists.txt, and by its test as a script:
#   cmake -DKELPO_INI_SOURCE=… -DKELPO_INI_TARGET=… -DKELPO_INI_KEY=RW… -P kelpo_ini.cmake
# The key is the second line of minisign's .pub file (56 characters beginning
# with RW), or several separated by blanks while a publisher changes keys.
# Without one the line stays empty: that kelpo refuses every update until a
# key, or AllowUnsignedUpdates=1 for a private server, is written there.

if(KELPO_INI_KEY AND NOT KELPO_INI_KEY MATCHES "^RW[A-Za-z0-9+/]+( +RW[A-Za-z0-9+/]+)*$")
  message(FATAL_ERROR "MIRVEL_UPDATE_PUBLIC_KEY is no minisign public key: give the second line of the "
                      "publisher's .pub file (56 characters beginning with RW)")
endif()
if(KELPO_INI_KEY)
  string(REGEX MATCHALL "[^ ]+" words "${KELPO_INI_KEY}")
  foreach(word IN LISTS words)
    string(LENGTH "${word}" length)
    if(NOT length EQUAL 56)
      message(FATAL_ERROR "MIRVEL_UPDATE_PUBLIC_KEY: ${word} is no minisign public key (56 characters beginning with RW)")
    endif()
  endforeach()
endif()

# In hexadecimal: CMake's text would lose the CRs and may not keep the bytes
# of code page 932.
file(READ "${KELPO_INI_SOURCE}" hex HEX)
string(HEX "\r\nUpdatePublicKey=\r\n" emptyLine)
string(HEX "\r\nUpdatePublicKey=${KELPO_INI_KEY}\r\n" keyLine)
string(FIND "${hex}" "${emptyLine}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${KELPO_INI_SOURCE} has no empty UpdatePublicKey= line for the key")
endif()
string(REPLACE "${emptyLine}" "${keyLine}" hex "${hex}")
set(text "")
string(LENGTH "${hex}" length)
math(EXPR last "${length} - 2")
foreach(i RANGE 0 ${last} 2)
  string(SUBSTRING "${hex}" ${i} 2 byte)
  math(EXPR code "0x${byte}")
  string(ASCII ${code} character)
  string(APPEND text "${character}")
endforeach()
# Written only when it changes, so that a new configure rebuilds nothing.
file(WRITE "${KELPO_INI_TARGET}.new" "${text}")
file(COPY_FILE "${KELPO_INI_TARGET}.new" "${KELPO_INI_TARGET}" ONLY_IF_DIFFERENT)
file(REMOVE "${KELPO_INI_TARGET}.new")
