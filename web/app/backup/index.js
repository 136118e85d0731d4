// Backup and restore: importing this module registers the export and import
// of the workspace as a file, and the cloud backup section with its actions,
// with the shell. Other subsystems start an export or read a chosen file
// through these names.
export { exportData, importFile, backupText } from './local-file.js';
export { checkBackup, cloudAction } from './cloud.js';
