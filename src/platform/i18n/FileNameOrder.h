#pragma once

#include <memory>
#include <string_view>

struct UCollator;

namespace vorlith::platform {

// The order in which a file manager lists names, for lists a person reads: by the rules of
// the user interface's language (accented letters beside their base letter, Chinese by its
// reading), letter case ignored, runs of digits compared by value ("2" before "10"). Names
// equal by those rules keep a fixed order by their bytes. One instance per thread.
class FileNameOrder {
public:
    FileNameOrder();
    ~FileNameOrder();
    FileNameOrder(const FileNameOrder&) = delete;
    FileNameOrder& operator=(const FileNameOrder&) = delete;

    bool operator()(std::string_view left, std::string_view right) const;

private:
    struct CollatorDeleter {
        void operator()(UCollator* collator) const;
    };
    std::unique_ptr<UCollator, CollatorDeleter> collator_;
};

}  // namespace vorlith::platform
