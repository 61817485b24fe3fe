# Platform services of the update check: feeds over libcurl,
# XML over libxml2, the alert panel and the address opener as child processes.
target_sources(platform PRIVATE
  Opener.cpp
  Alerts.cpp
  Web.cpp
  Xml.cpp
)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(XML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(platform PRIVATE PkgConfig::CURL PkgConfig::XML2)
