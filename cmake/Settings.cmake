# The service API base URLs, update mirrors and exit-information services are fixed at build
# time. The product values use reserved names until a distributor configures the service's real
# hosts; tarvelin-dev gets loopback values for tests and the local demo.
set(TARVELIN_API_BASE_URLS
  "https://api1.tarvelin.example/api;https://api2.tarvelin.example/api;https://api3.tarvelin.example/api;https://api4.tarvelin.example/api;https://api5.tarvelin.example/api"
  CACHE STRING "The five service API base URLs of the product build")
set(TARVELIN_UPDATE_MIRRORS
  "https://dl1.tarvelin.example;https://dl2.tarvelin.example;https://dl3.tarvelin.example;https://dl4.tarvelin.example"
  CACHE STRING "The four update mirrors of the product build")
set(TARVELIN_UPDATE_PUBLIC_KEY ""
  CACHE STRING "Base64 of the raw Ed25519 public key that signs the product's update descriptors (tools/sign); empty: no update is ever trusted")
set(TARVELIN_GEO_URL "http://ip-api.com" CACHE STRING "Geolocation service of the product build")
set(TARVELIN_ADDR_URL "https://api.ipify.org" CACHE STRING "Address service of the product build")

set(TARVELIN_DEV_API_BASE_URLS
  "https://127.0.0.1:9441/api;https://127.0.0.1:9442/api;https://127.0.0.1:9443/api;https://127.0.0.1:9444/api;https://127.0.0.1:9445/api"
  CACHE STRING "The five service API base URLs of tarvelin-dev")
set(TARVELIN_DEV_UPDATE_MIRRORS
  "https://127.0.0.1:9451;https://127.0.0.1:9452;https://127.0.0.1:9453;https://127.0.0.1:9454"
  CACHE STRING "The four update mirrors of tarvelin-dev")
# The matching private key is the test fixture tests/fixtures/update/dev-signing-key.pem: anyone
# can sign for tarvelin-dev, never for the product.
set(TARVELIN_DEV_UPDATE_PUBLIC_KEY "LOgMqR0yIM8kZaxv32TD/HqZUkkjyeN201XQw3dCWoE="
  CACHE STRING "Base64 of the raw Ed25519 public key that signs tarvelin-dev's update descriptors")
set(TARVELIN_DEV_GEO_URL "http://127.0.0.1:9461" CACHE STRING "Geolocation service of tarvelin-dev")
set(TARVELIN_DEV_ADDR_URL "https://127.0.0.1:9462" CACHE STRING "Address service of tarvelin-dev")
set(TARVELIN_DEV_SINGBOX_GZ "" CACHE FILEPATH "gzip image of the proxy core carried by tarvelin-dev")

function(tv_cxx_string_list out)
  set(items "")
  foreach(v IN LISTS ARGN)
    string(APPEND items "\n    \"${v}\",")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# The build number of the program; a dev settings unit may take another one (BUILD n) so that the
# update tests have a newer program to serve. A release names its own (scripts/release.sh --build).
set(TARVELIN_APP_BUILD 67 CACHE STRING "Build number of the program; updates go to higher numbers")
if(NOT TARVELIN_APP_BUILD MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TARVELIN_APP_BUILD must be a positive whole number")
endif()
set(TV_APP_BUILD ${TARVELIN_APP_BUILD})

# tv_settings(TARGET PRODUCT|DEV [BUILD n] [GEO_URL url ADDR_URL url]): a small object library
# holding one set of build-time settings; a dev unit may name other exit-information services.
function(tv_settings target which)
  cmake_parse_arguments(arg "" "BUILD;GEO_URL;ADDR_URL" "" ${ARGN})
  set(TV_BUILD ${TV_APP_BUILD})
  if(arg_BUILD)
    if(NOT which STREQUAL "DEV")
      message(FATAL_ERROR "only a dev settings unit takes another build number")
    endif()
    set(TV_BUILD ${arg_BUILD})
  endif()
  if(which STREQUAL "DEV")
    set(p TARVELIN_DEV_)
  else()
    set(p TARVELIN_)
  endif()
  list(LENGTH ${p}API_BASE_URLS n_api)
  list(LENGTH ${p}UPDATE_MIRRORS n_mirrors)
  if(NOT n_api EQUAL 5 OR NOT n_mirrors EQUAL 4)
    message(FATAL_ERROR "${which}: five API base URLs and four update mirrors are required")
  endif()
  tv_cxx_string_list(TV_API_URLS ${${p}API_BASE_URLS})
  tv_cxx_string_list(TV_MIRRORS ${${p}UPDATE_MIRRORS})
  set(TV_GEO_URL "${${p}GEO_URL}")
  set(TV_ADDR_URL "${${p}ADDR_URL}")
  if(arg_GEO_URL OR arg_ADDR_URL)
    if(NOT which STREQUAL "DEV")
      message(FATAL_ERROR "only a dev settings unit takes other exit-information services")
    endif()
    set(TV_GEO_URL "${arg_GEO_URL}")
    set(TV_ADDR_URL "${arg_ADDR_URL}")
  endif()
  set(TV_UPDATE_PUBLIC_KEY "${${p}UPDATE_PUBLIC_KEY}")
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.cpp.in ${out} @ONLY)
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
