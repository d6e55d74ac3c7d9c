/*
 * The module folder of the mail sender's own library: where the transport
 * module that was built and installed with it lies. For the mail sender and
 * its tests only.
 *
 * Promises: a folder without a trailing slash, or empty when the library
 * has none. It is an object of its own (mail_module_folder.cpp), compiled
 * two ways: with the module folder of the installation the build is
 * configured for, in the archive that is installed (cmake/install.cmake);
 * and with the build's module folder in orvak_mail_build_tree, which
 * programs of the build link to use the build's module. So no folder of
 * the build ever reaches an installed file, and an installed library names
 * its own installation, wherever the page using it lies.
 *
 * Owns: nothing; a constant.
 */
#ifndef ORVAK_CGI_MAIL_MODULE_FOLDER_H
#define ORVAK_CGI_MAIL_MODULE_FOLDER_H

extern const char CgiMailModuleFolder[];

#endif
