// Entry of test builds only, so end-to-end checks can call the account
// modules in the real web view; release builds never compile it.
export * from '../../accounts/store';
export * from '../../accounts/operations';
// The page's toasts, so checks can raise several at once.
export { toast } from '../../ui/feedback';
// The page's picture decoder, so checks can read a code off the window's pixels.
export { decodeQrImage } from '../../scan/decode';
