// Entry of test builds only, so end-to-end checks and the benchmark can run
// the page's QR decoder in the real web view; release builds never compile it.
export { decodeQrImage, loadQrDecoder } from '../../scan/decode';
