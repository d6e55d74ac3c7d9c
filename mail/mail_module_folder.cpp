// The module folder of the mail sender's own library (mail_module_folder.h),
// given by the build or the installation as ORVAK_MAIL_MODULE_FOLDER.

#include "mail_module_folder.h"

#ifndef ORVAK_MAIL_MODULE_FOLDER
#define ORVAK_MAIL_MODULE_FOLDER ""
#endif

const char CgiMailModuleFolder[] = ORVAK_MAIL_MODULE_FOLDER;
