// Resource and control ids of the bootstrapper.
#pragma once

#define IDD_VELMORADARVELLOSETUP_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_HELP_DIALOG 129
#define IDR_PRODUCT_MSI 130
#define IDR_MSXML6_MSI 131
#define IDC_STATUS 1000
#define IDC_PROGRESS 1001
#define IDC_HELP_TEXT 1002
