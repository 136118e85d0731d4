// Backup and restore: importing this module registers the export and import
// of the workspace as a file with the shell. Other subsystems start an export
// or read a chosen file through these names.
export { exportData, importFile, backupText } from './local-file.js';
