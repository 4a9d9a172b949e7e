// Entry of test builds only, so end-to-end checks can reach the backup
// modules and the import dispatcher in the real web view.
export * from '../../backup/files';
export * from '../../backup/snapshots';
export * from '../../backup/reminder';
export { runImport } from '../../import/dispatcher';
