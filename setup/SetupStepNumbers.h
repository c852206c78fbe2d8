// Step numbers shared by the sequence and the step tasks; no Windows header needed.
#pragma once

enum : int {
    STEP_DETECT = 0,
    STEP_BACKUP_DATABASE = 1,  // not part of the sequence
    STEP_STOP_DELAYED_JOB = 2,
    STEP_DELETE_DELAYED_JOB = 3,
    STEP_STOP_NGINX = 4,
    STEP_SAVE_MIGRATION_INFO = 5,
    STEP_START_NGINX = 6,
    STEP_DELETE_NGINX = 7,
    STEP_STOP_WEB_13002 = 8,
    STEP_DELETE_WEB_13002 = 9,
    STEP_STOP_WEB_13001 = 10,
    STEP_DELETE_WEB_13001 = 11,
    STEP_STOP_WEB_13000 = 12,
    STEP_DELETE_WEB_13000 = 13,
    STEP_UNINSTALL_DARVELLO10 = 14,
    STEP_STOP_MYSQL = 15,
    STEP_DELETE_MYSQL = 16,
    STEP_UNINSTALL_MYSQL = 17,
    STEP_INSTALL_MSXML6 = 18,
    STEP_LAUNCH_SETUP_WIZARD = 19,
};
