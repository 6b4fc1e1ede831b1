#include "main/commands.hpp"

namespace brenvik {

// Printed by `help` and after an unknown command word. Columns are aligned as users know them.
const std::string_view kUsageText =
    "Cách dùng: brenvik <lệnh> [tuỳ chọn]\n"
    "\n"
    "Lệnh:\n"
    "  devices                    Liệt kê các máy được hỗ trợ\n"
    "  detect                     Nhận diện máy đang ở chế độ fastboot\n"
    "  doctor   [--device ID]     Kiểm tra công cụ cần có trên máy tính\n"
    "  setup    --device ID       Tải mã nguồn về thư mục làm việc (macOS/Linux)\n"
    "  build    --device ID [--os 27] [--root] [--first-install]\n"
    "                             Build boot.img; --root build thêm ảnh root; --first-install\n"
    "                             tạo Data mới cho lần cài đầu (macOS/Linux)\n"
    "  boot     --image FILE      Khởi động một lần bằng fastboot boot (không ghi gì vào máy)\n"
    "  choose   [--from THƯ_MỤC]  Liệt kê mọi boot.img đã build, chọn một ảnh để khởi động\n"
    "  pull     [--os 27] [--server URL]  Tải bản dựng sẵn từ máy chủ về Engine/<máy>/images\n"
    "  remote   [--server URL]   Liệt kê bản dựng trên máy chủ\n"
    "  release                   Gom bản build trên máy này vào Engine/<máy>/release để chép lên máy chủ\n"
    "  boot-menu [--image payload.img] [--menu FILE]\n"
    "                             Sửa menu boot trên máy rồi đóng gói lại boot.img (macOS/Linux)\n"
    "  logs                      Đọc nhật ký khởi động trên máy (cần máy ở TWRP, cắm cáp)\n"
    "  menu-os  [--os 27]         Ghi hệ điều hành phụ của menu (vd iPadOS) vào cuối phân vùng của nó (cần máy ở TWRP)\n"
    "  android-app               Cài app Vexboot lên Android (chọn hệ điều hành từ Android)\n"
    "  flash-root --image FILE    GHI ĐÈ phân vùng root, XOÁ dữ liệu Android\n"
    "  install  [--from THƯ_MỤC] [--skip-root]\n"
    "                             Cài nhanh: nhận máy, ghi ảnh root, rồi khởi động boot.img\n"
    "\n"
    "Tuỳ chọn chung:\n"
    "  --dir THƯ_MỤC   Thư mục Engine (mặc định ./Engine); mỗi máy một thư mục con Engine/<mã máy>\n"
    "  --device ID     Chọn máy (mặc định: tự nhận qua fastboot)\n"
    "  --ipsw FILE     Dùng file IPSW có sẵn khi build (khỏi tải lại)\n"
    "\n"
    "Chạy không kèm lệnh để mở giao diện đồ hoạ; 'brenvik menu' mở menu chữ.";

}  // namespace brenvik
